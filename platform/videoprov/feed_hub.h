#pragma once
// Adapter 1's decoder feed reaches the chip's decoder here: one sink installed in the
// simulated DVB library (dvb/decoder_sink.h) hands the feed to the decoder-feed player
// that plays now (the last one attached). Without one, everything is taken and dropped.
//
// Threads: the sink calls come on the feeding threads; attach()/detach() from provider
// creation and release. A detached player gets no further calls once detach() returned.
namespace stb::videoprov {

class Player;

void attachFeed(Player* player);
void detachFeed(Player* player);

}  // namespace stb::videoprov
