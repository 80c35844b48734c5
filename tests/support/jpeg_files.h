// JPEG files made with libjpeg itself, for tests that run without Qt too: any
// colour space, coding and sampling, and the markers found again to damage them.
#pragma once

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace siatkomir::testing {

struct JpegOptions {
    J_COLOR_SPACE Space = JCS_RGB;
    bool Progressive = false;
    bool Arithmetic = false;
    unsigned RestartRows = 0;
    bool FullChroma = false;  // 4:4:4 instead of 4:2:0; the same as sampling 1 x 1
    int Quality = 90;
    // Sampling factors of the first component (the others stay 1 x 1), for
    // three- and four-component files; 0 keeps libjpeg's (2 x 2 for YCbCr).
    int HorizontalSampling = 0;
    int VerticalSampling = 0;
    bool OptimizeCoding = false;  // Huffman tables made for the picture, not the standard ones
};

inline int JpegComponents(J_COLOR_SPACE space) {
    return space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
}

// Fills row `y` with width x components samples in the options' colour space.
using JpegRowSource = std::function<void(int y, std::span<JSAMPLE> row)>;

// Encodes with libjpeg itself, so colour spaces and codings Qt cannot write
// (CMYK, arithmetic, chosen sampling) are covered too.
inline std::string EncodeJpegRows(int width, int height, const JpegOptions& options, const JpegRowSource& fill) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    const int components = JpegComponents(options.Space);
    info.input_components = components;
    info.in_color_space = options.Space;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, options.Quality, TRUE);
    if (options.Progressive) jpeg_simple_progression(&info);
    info.arith_code = options.Arithmetic ? TRUE : FALSE;
    info.optimize_coding = options.OptimizeCoding ? TRUE : FALSE;
    info.restart_in_rows = static_cast<int>(options.RestartRows);
    if (components >= 3) {
        if (options.FullChroma) {
            info.comp_info[0].h_samp_factor = 1;
            info.comp_info[0].v_samp_factor = 1;
        }
        if (options.HorizontalSampling != 0) info.comp_info[0].h_samp_factor = options.HorizontalSampling;
        if (options.VerticalSampling != 0) info.comp_info[0].v_samp_factor = options.VerticalSampling;
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * components);
    while (info.next_scanline < info.image_height) {
        fill(static_cast<int>(info.next_scanline), row);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

// Offset of the n-th (from 1) marker FF <marker>, or npos.
inline std::size_t FindJpegMarker(const std::string& jpeg, unsigned char marker, int occurrence = 1) {
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && static_cast<unsigned char>(jpeg[i + 1]) == marker &&
            --occurrence == 0)
            return i;
    return std::string::npos;
}

// The frame header's size fields set to what the file should claim.
inline std::string JpegClaiming(std::string jpeg, unsigned width, unsigned height) {
    std::size_t sof = FindJpegMarker(jpeg, 0xC0);
    if (sof == std::string::npos) sof = FindJpegMarker(jpeg, 0xC2);
    if (sof == std::string::npos) sof = FindJpegMarker(jpeg, 0xC9);
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

}  // namespace siatkomir::testing
