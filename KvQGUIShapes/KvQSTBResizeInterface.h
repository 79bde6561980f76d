#pragma once
// Implemented by the canvas: the display size chosen by the start-up and the settings.
class KvQSTBResizeInterface {
public:
    virtual void setSeparateSize(int width, int height) = 0;
    virtual ~KvQSTBResizeInterface() = default;
};
