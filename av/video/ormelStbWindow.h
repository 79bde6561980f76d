#pragma once
// A picture window: position, size and whether it is the full screen. The video provider
// and the wrapper pass windows by pointer; the owner is whoever holds the value.
#include "ormelStbShowChannelData.h"

class COrmelStbWindow {
public:
    int getX() const { return x_; }
    int getY() const { return y_; }
    int getWidth() const { return width_; }
    int getHeight() const { return height_; }
    // A negative value is refused (-1) and the old one kept; else 0.
    int setX(int v) { return store(x_, v); }
    int setY(int v) { return store(y_, v); }
    int setWidth(int v) { return store(width_, v); }
    int setHeight(int v) { return store(height_, v); }
    bool getFullScreen() const { return fullScreen_; }
    void setFullScreen(bool v) { fullScreen_ = v; }
    void getDimensions(destDimensions_t* out) const {
        if (!out) return;
        out->x = x_;
        out->y = y_;
        out->width = width_;
        out->height = height_;
    }

private:
    static int store(int& field, int v) {
        if (v < 0) return -1;
        field = v;
        return 0;
    }
    int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
    bool fullScreen_ = false;
};
