#ifndef PH_STB_VIDEO_RENDERER_H
#define PH_STB_VIDEO_RENDERER_H
/*
 * The chip kit's video renderer: the output resolution of a display, the video layers'
 * visibility, and the picture-quality settings of an output.
 *
 * This stand-in keeps what it was told and lets tests and people read it: one file per
 * display under $STB_ROOT/sim/video_renderer/ ("displayN", key=value lines). Acting on
 * the composed picture is up to the screen system, which reads the same state
 * (the files above).
 *
 * Threads: any thread; each call is atomic with respect to the others.
 * Callable from C and C++.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t phStbVideoRenderer_Error_t;
#define PH_STB_VIDEO_RENDERER_OK 0
#define PH_STB_VIDEO_RENDERER_ERR_BAD_DISPLAY (-1) /* display number out of range */
#define PH_STB_VIDEO_RENDERER_ERR_BAD_PARAMETER (-2)

/* Displays: 0 the HD (HDMI) output, 1 the SD (analogue) output. */
#define PH_STB_VIDEO_RENDERER_DISPLAYS 2
/* Video layers of a display: 0 main video, 1 second video, 2 still picture. */
#define PH_STB_VIDEO_RENDERER_LAYERS 3

/* Picture quality of an output: output 0 is configured with (1, 1, a, b), output 1 with
 * (0, 0, a, b). The two switches choose the display and its HD processing; a and b are
 * the two quality levels (kept as given). */
phStbVideoRenderer_Error_t phStbVideoRenderer_ConfigurePictureQuality(uint32_t display, uint32_t hdProcessing,
                                                                      int32_t levelA, int32_t levelB);
/* Output resolution of a display; refreshHz 50 or 60 (59.94 counted as 60). */
phStbVideoRenderer_Error_t phStbVideoRenderer_SetOutputResolution(uint32_t display, uint32_t width,
                                                                  uint32_t height, uint32_t interlaced,
                                                                  uint32_t refreshHz);
phStbVideoRenderer_Error_t phStbVideoRenderer_GetOutputResolution(uint32_t display, uint32_t* width,
                                                                  uint32_t* height, uint32_t* interlaced,
                                                                  uint32_t* refreshHz);
/* Shows (visible 1) or hides (0) a video layer of a display. */
phStbVideoRenderer_Error_t phStbVideoRenderer_SetLayerVisible(uint32_t display, uint32_t layer, uint32_t visible);

#ifdef __cplusplus
}
#endif
#endif
