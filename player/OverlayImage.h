#pragma once

#include <cstdint>
#include <vector>

// A picture drawn over the video: premultiplied RGBA rows, top row first,
// placed with its top-left corner at (x, y) of the view (origin top-left)
// and blended at `alpha`. `generation` changes whenever the pixels do, so
// the renderer uploads them only then.
struct OverlayImage {
    std::vector<uint8_t> rgba;
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    float alpha = 1.0f;
    uint64_t generation = 0;
};
