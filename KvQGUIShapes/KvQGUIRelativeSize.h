#pragma once
// A component's geometry as fractions of its parent's content rectangle. Handed to a
// component by pointer; the component owns it from then on. A new geometry is a new object.

class KvQGUIRelativeSize {
public:
    KvQGUIRelativeSize() = default;
    KvQGUIRelativeSize(float x, float y, float width, float height) : x_(x), y_(y), width_(width), height_(height) {}
    virtual ~KvQGUIRelativeSize() = default;

    float getX() const { return x_; }
    float getY() const { return y_; }
    float getWidth() const { return width_; }
    float getHeight() const { return height_; }

private:
    float x_ = 0.0f;
    float y_ = 0.0f;
    float width_ = 1.0f;
    float height_ = 1.0f;
};
