#ifndef ICE_PLAYER_WIRING_H
#define ICE_PLAYER_WIRING_H
// The recording player's one table of the program: ICEDVR's members (events, recording
// information), the video functions' PID and the DirectFB manager's trick mode and SD
// upscaling. The manager installs it with its own hooks (it cannot include the player's
// header: both name the speed types), and hands the player's notifications to its
// notifier. Called on the core's start-up thread; the notifications on the providers'
// event threads.
namespace stb::ice::playerWiring {

void install(int (*trickMode)(int layer, int direction, int speedIndex, int reset), int (*sdUpscaling)(int layer, int on));

void videoStarted();
void audioStarted();
void videoExhausted();
void audioExhausted();
void frameDisplayed();

}  // namespace stb::ice::playerWiring
#endif
