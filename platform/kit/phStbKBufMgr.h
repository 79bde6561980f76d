#ifndef PH_STB_KBUFMGR_H
#define PH_STB_KBUFMGR_H
/*
 * The chip kit's kernel buffer manager: numbered buffers of contiguous memory that user
 * programs share with the chip's drivers. A buffer is named by its number; GetBuffer
 * gives its physical address and size, and the program maps it from "/dev/mem" at the
 * physical address with the two top bits cleared (address & 0x3fffffff).
 *
 * This stand-in keeps the buffers in memory of the process (one shared-memory object
 * each, never the host's /dev/mem). The device port serves "/dev/mem" for their physical
 * range, so a program maps them as on the box, and the simulated decoder feed reads them
 * by physical address.
 *
 * Threads: any thread. GetBuffer and ReleaseBuffer are counted: the memory stays valid
 * until the last release (and while a mapping of it exists).
 *
 * Callable from C and C++.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t phStbKBufMgr_Error_t;

#define PH_STB_KBUFMGR_OK 0u
#define PH_STB_KBUFMGR_ERR_BAD_BUFFER 0x00100001u  /* no buffer of that number */
#define PH_STB_KBUFMGR_ERR_BAD_PARAMETER 0x00100002u /* a null output pointer */
#define PH_STB_KBUFMGR_ERR_NOT_TAKEN 0x00100003u   /* released more often than taken */
#define PH_STB_KBUFMGR_ERR_NO_MEMORY 0x00100004u

/* Number of buffers the manager knows (0 .. PH_STB_KBUFMGR_BUFFERS - 1). */
#define PH_STB_KBUFMGR_BUFFERS 32u
/* The decoder-feed buffer (adapter 1's "dvr0" reads it). */
#define PH_STB_KBUFMGR_DECODER_FEED 24u

phStbKBufMgr_Error_t phStbKBufMgr_GetBuffer(uint32_t bufferNumber, uint32_t* physAddr, uint32_t* size);
phStbKBufMgr_Error_t phStbKBufMgr_ReleaseBuffer(uint32_t bufferNumber);

#ifdef __cplusplus
}
#endif
#endif
