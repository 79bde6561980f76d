/* The key source's entry points for the C driver module (see remote_input.h). */
#ifndef STB_REMOTE_C_H
#define STB_REMOTE_C_H
#ifdef __cplusplus
extern "C" {
#endif
typedef void (*stb_remote_deliver_fn)(void* ctx, unsigned symbol, int down, int repeat);
void* stb_remote_driver_start(stb_remote_deliver_fn deliver, void* ctx);
void stb_remote_driver_stop(void* driver);
#ifdef __cplusplus
}
#endif
#endif
