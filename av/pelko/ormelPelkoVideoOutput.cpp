/*
 * Forwards a video provider's calls to the wrapper and turns a missing wrapper into an ordinary
 * failure, false or -1, so the provider needs no null test of its own.
 */
#include "ormelPelkoVideoOutput.h"

#include "video/ormelStbWindow.h"

bool COrmelPelkoVideoOutput::getStreamParameters(int& width, int& height, double& aspect, int& afd) {
    // The wrapper's query returns nothing and leaves the outputs unset without a decoder, so the
    // handle of device 0 is tested here to report that as false.
    if (!wrapper_ || !wrapper_->getPelkoVideoHandle(0)) return false;
    wrapper_->getStreamParameters(width, height, aspect, afd);
    return true;
}

int COrmelPelkoVideoOutput::setDestinationRectangle(unsigned layer, int x, int y, int width, int height) {
    return wrapper_ ? wrapper_->pelkoSetDestinationRectangle(layer, x, y, width, height) : -1;
}

int COrmelPelkoVideoOutput::setSourceRectangle(unsigned layer, int x, int y, int width, int height) {
    return wrapper_ ? wrapper_->pelkoSetSourceRectangle(layer, x, y, width, height) : -1;
}

bool COrmelPelkoVideoOutput::setVideoPositionOnDevice(uint8_t device, const ormel::video::Rect& source,
                                                      const ormel::video::Rect& destination) {
    if (!wrapper_) return false;
    // The wrapper takes windows rather than rectangles, so both are copied field by field.
    COrmelStbWindow in, out;
    in.setX(source.x);
    in.setY(source.y);
    in.setWidth(source.width);
    in.setHeight(source.height);
    out.setX(destination.x);
    out.setY(destination.y);
    out.setWidth(destination.width);
    out.setHeight(destination.height);
    return wrapper_->pelkoSetVideoPositionOnDevice(device, &in, &out);
}
