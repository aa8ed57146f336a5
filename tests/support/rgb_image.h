#pragma once
// Pixels read off the screen, compared with the logo's files: an RGB image,
// the 24-bit BMP files the images script writes, and where one image lies
// within another, pixel for pixel.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct RgbImage
{
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb; // 3 bytes a pixel, the top row first

    bool ok() const { return width > 0 && height > 0; }
    const unsigned char* row(int y) const { return rgb.data() + size_t(y) * width * 3; }
};

// A bottom-up, uncompressed 24-bit BMP; an empty image for anything else.
inline RgbImage decodeBmp(const std::string& bytes)
{
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    auto u16 = [&](size_t at) {
        uint16_t v = 0;
        std::memcpy(&v, bytes.data() + at, 2);
        return v;
    };
    RgbImage image;
    if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0 || u16(28) != 24 || u32(30) != 0)
        return image;
    const int32_t width = int32_t(u32(18));
    const int32_t height = int32_t(u32(22));
    const size_t offset = u32(10);
    const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
    if (width <= 0 || height <= 0 || offset + stride * height > bytes.size())
        return image;
    image.width = width;
    image.height = height;
    image.rgb.resize(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
    {
        const unsigned char* from = reinterpret_cast<const unsigned char*>(bytes.data()) + offset +
                                    stride * (height - 1 - y);
        unsigned char* to = image.rgb.data() + size_t(y) * width * 3;
        for (int x = 0; x < width; ++x)
        {
            to[x * 3 + 0] = from[x * 3 + 2];
            to[x * 3 + 1] = from[x * 3 + 1];
            to[x * 3 + 2] = from[x * 3 + 0];
        }
    }
    return image;
}

// Each pixel repeated `factor` times across and down: what a window shows
// when it stretches an image instead of drawing a larger one.
inline RgbImage enlarged(const RgbImage& image, int factor)
{
    RgbImage big;
    big.width = image.width * factor;
    big.height = image.height * factor;
    big.rgb.resize(size_t(big.width) * big.height * 3);
    for (int y = 0; y < big.height; ++y)
    {
        for (int x = 0; x < big.width; ++x)
            std::memcpy(&big.rgb[(size_t(y) * big.width + x) * 3],
                        image.row(y / factor) + (x / factor) * 3, 3);
    }
    return big;
}

// The top-left corner of the first place where `needle` lies in `haystack`
// exactly, or none.
inline std::optional<std::pair<int, int>> findImage(const RgbImage& haystack,
                                                    const RgbImage& needle)
{
    if (!needle.ok() || needle.width > haystack.width || needle.height > haystack.height)
        return std::nullopt;
    const size_t rowBytes = size_t(needle.width) * 3;
    for (int y = 0; y + needle.height <= haystack.height; ++y)
    {
        for (int x = 0; x + needle.width <= haystack.width; ++x)
        {
            int matched = 0;
            while (matched < needle.height && std::memcmp(haystack.row(y + matched) + x * 3,
                                                          needle.row(matched), rowBytes) == 0)
                ++matched;
            if (matched == needle.height)
                return std::make_pair(x, y);
        }
    }
    return std::nullopt;
}
