// siatkomir-formats-bench: the TIFF and PNG decoders against the libraries
// decoding the same files bare, on map-like scans of 300 MP (TIFF, tiled LZW
// and striped Deflate) and 108 MP (PNG), made once in a folder and kept.
//
//   siatkomir-formats-bench [--runs N] [--folder DIR] [--cases tiff-tiled,tiff-striped,png] [--smoke]
//
// Each figure is the median of the runs. The decoders write into a picture
// whose memory is already in place (as the reference reuses its buffer); one
// more line shows the same decode into freshly mapped memory. "Four corners"
// is the time until four 800 x 600 views at the picture's corners are ready.
// The CPU seconds beside the whole picture (all threads, ours / the bare
// decode's) tell how the work would split on a machine with cores to spare,
// which a busy machine's wall-clock figures cannot.
#include <spng.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "bench/bare_decode.h"
#include "picture/formats/png_decoder.h"
#include "picture/formats/tiff_decoder.h"

namespace {

namespace fs = std::filesystem;
using namespace siatkomir::picture;
using siatkomir::bench::BarePngDecode;
using siatkomir::bench::BareTiffRead;
using Clock = std::chrono::steady_clock;

// Clock is a steady clock, so a change of the system time during a run cannot bend the figures.
double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// CPU seconds of the whole process so far, all threads, user and system.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds are summed apart and joined at the end: 1 s 250000 us of user time
    // and 0 s 500000 us of system time give 1.75.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKb(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    // Stays -1 when no line carries the field, the same answer as for a file that cannot be
    // opened.
    long value = -1;
    // The length serves twice: the name must match over n characters and a colon must follow at
    // once, so a longer field that merely begins with the same letters is passed over.
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') value = std::atol(line + n + 1);
    std::fclose(f);
    return value;
}

// Takes its own copy, so sorting leaves the caller's list in run order. With an even count the
// upper of the two middle values is returned: of four runs, the third smallest. An empty list
// gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One row of a map-like scan: paper with a little noise, contour bands,
// a grid, dark text-like specks and a river.
void ScanRow(int y, int width, std::uint8_t* rgb) {
    // The seed depends on y alone, so a row comes out the same in whatever order rows are asked
    // for, and the tiled and the striped TIFF hold the same picture. Unsigned arithmetic wraps by
    // definition, which the generator below relies on.
    std::uint32_t seed = 0x9E3779B9u * static_cast<std::uint32_t>(y + 1);
    for (int x = 0; x < width; ++x) {
        seed = seed * 1664525u + 1013904223u;
        // The top three bits give a noise of 0 to 7.
        const int noise = static_cast<int>(seed >> 29);
        int r = 246 + noise, g = 242 + noise, b = 228 + noise;
        // The x * y term bends the bands. On row 0 the sum is x / 7, so x = 371 to 377 gives 53
        // and thus 0: a line seven pixels wide. At 20000 x 15000 the product stays below 300
        // million and fits an int; much larger scans would need a wider type.
        const int contour = (x / 7 + y / 5 + (x * y >> 14)) % 53;
        if (contour == 0) r = 190, g = 120, b = 60;
        if (x % 1000 < 2 || y % 1000 < 2) r = g = b = 30;
        // Works on cells of 8 x 8 pixels; the second test leaves out the quarter of the pixels
        // whose x and y agree in their low two bits, giving broken, text-like specks. The order of
        // these tests matters: each overwrites the one before, so the river ends up on top.
        if (((x >> 3) * 31 + (y >> 3) * 17) % 97 == 0 && ((x ^ y) & 3) != 0) r = g = b = 25 + noise;
        const int river = (y / 3 + x / 11) % 400;
        // On row 0 the river covers x = 0 to 65 (six steps of 11 pixels) and comes back every 4400
        // pixels.
        if (river < 6) r = 80, g = 140, b = 220;
        rgb[3 * x] = static_cast<std::uint8_t>(std::min(r, 255));
        rgb[3 * x + 1] = static_cast<std::uint8_t>(std::min(g, 255));
        rgb[3 * x + 2] = static_cast<std::uint8_t>(std::min(b, 255));
    }
}

// A tile above 0 writes square tiles of that side and ignores rowsPerStrip; a tile of 0 writes
// strips of rowsPerStrip rows. False means the file could not be opened or a write failed.
bool MakeTiff(const fs::path& path, int width, int height, std::uint16_t compression, int tile, int rowsPerStrip) {
    // Classic TIFF offsets are 32 bits wide, so pictures above 3 GiB of raw samples go to BigTIFF
    // ("w8"). The 300 MP scan has 900 MB raw and stays classic. The 64-bit factor keeps the
    // product from overflowing an int.
    TIFF* tif = TIFFOpen(path.c_str(), width * std::int64_t{height} * 3 > (std::int64_t{3} << 30) ? "w8" : "w");
    if (tif == nullptr) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    // Must follow the compression tag: libtiff knows the predictor field only once a codec that
    // supports it is chosen. 2 is horizontal differencing.
    TIFFSetField(tif, TIFFTAG_PREDICTOR, 2);
    // Holds one band, a row of tiles or one strip, so a 300 MP scan is made without keeping it
    // whole: 20000 x 3 x 256 is about 15 MB.
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(width) * 3 * std::max(tile, rowsPerStrip));
    bool ok = true;
    if (tile > 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
        // The size follows from the tile width and length, so those two fields have to be set
        // first.
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(TIFFTileSize(tif)));
        for (int ty = 0; ty < height && ok; ty += tile) {
            // Tiles are stored whole even where they hang over the edge, so the last picture row
            // is repeated below it. With 15000 rows the last band starts at 14848, has 152 real
            // rows and 104 copies of row 14999.
            for (int r = 0; r < tile; ++r)
                ScanRow(std::min(ty + r, height - 1), width, rows.data() + std::size_t{3} * width * r);
            for (int tx = 0; tx < width && ok; tx += tile) {
                for (int r = 0; r < tile; ++r)
                    for (int c = 0; c < tile; ++c) {
                        // The same padding to the right: at a width of 20000 the last tile starts
                        // at 19968, with 32 real columns and 224 copies of the last one.
                        const int x = std::min(tx + c, width - 1);
                        std::memcpy(&buffer[(std::size_t{1} * r * tile + c) * 3],
                                    &rows[(std::size_t{1} * r * width + x) * 3], 3);
                    }
                ok = TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0), buffer.data(), TIFFTileSize(tif)) >=
                     0;
            }
        }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        for (int y = 0, strip = 0; y < height && ok; y += rowsPerStrip, ++strip) {
            // Unlike a tile, the last strip is cut short, and only its n rows are written: 15000
            // rows in strips of 16 leave 8 for strip 937.
            const int n = std::min(rowsPerStrip, height - y);
            for (int r = 0; r < n; ++r)
                ScanRow(y + r, width, rows.data() + std::size_t{3} * width * r);
            ok = TIFFWriteEncodedStrip(tif, strip, rows.data(), static_cast<tmsize_t>(std::size_t{3} * width * n)) >= 0;
        }
    }
    // Reached after a failed write too, so the handle is released either way. For a file being
    // written, closing also puts out the directory.
    TIFFClose(tif);
    return ok;
}

bool MakePng(const fs::path& path, int width, int height) {
    // Declared before the context, so it is destroyed after it: the encoder never holds a closed
    // file. Closing also flushes the last buffered bytes before the caller renames the file.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) return false;
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    spng_set_png_file(ctx.get(), file.get());
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(width);
    ihdr.height = static_cast<std::uint32_t>(height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx.get(), &ihdr);
    // No pixels are passed here: the progressive flag only prepares for the row calls below, and
    // the finalize flag has the end of the PNG written after the last row.
    if (spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) != 0)
        return false;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    int status = 0;
    for (int y = 0; y < height; ++y) {
        ScanRow(y, width, row.data());
        status = spng_encode_row(ctx.get(), row.data(), row.size());
        // The last row answers SPNG_EOI instead of 0, so that value is no error here, and it is
        // what the return below demands as proof that the picture is complete.
        if (status != 0 && status != SPNG_EOI) return false;
    }
    return status == SPNG_EOI;
}

// Pixel memory as the program takes it: anonymous, huge pages where offered.
struct Pixels {
    std::uint8_t* Data = nullptr;
    std::size_t Size = 0;
    Pixels(int width, int height) : Size(std::size_t{4} * width * height) {
        // The kernel supplies the pages at the first write, not here; that cost is what the "fresh
        // memory" line shows.
        void* p = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        // Only a hint: if it is refused, the mapping works with ordinary pages, so the result is
        // not looked at.
        madvise(p, Size, MADV_HUGEPAGE);
        Data = static_cast<std::uint8_t*>(p);
    }
    ~Pixels() { munmap(Data, Size); }
    // A copy would unmap the same memory twice.
    Pixels(const Pixels&) = delete;
    Pixels& operator=(const Pixels&) = delete;
};

// All in seconds. Corners and Whole are counted from the same start, and Corners stays 0 if the
// four views were never seen ready together.
struct Times {
    double Corners = 0;
    double Whole = 0;
    double Cpu = 0;
};

template <typename Decoder>
Times DecodeTimed(const fs::path& path, Pixels& pixels, int threads) {
    // Taken before the file is opened, so reading the header counts towards both times.
    const auto start = Clock::now();
    const double cpu = CpuSeconds();
    Decoder decoder(ByteSource::FromPath(path));
    const int w = decoder.Info().Width, h = decoder.Info().Height;
    // The picture must be at least 800 x 600, or the offsets turn negative. In the 1200 x 900
    // smoke PNG the corners overlap, which does no harm.
    const std::vector<PixelRect> corners = {
        {0, 0, 800, 600}, {w - 800, 0, 800, 600}, {0, h - 600, 800, 600}, {w - 800, h - 600, 800, 600}};
    FinalCells ready;
    Times times;
    std::atomic<bool> cornersDone{false};
    ready.SetNotify([&] {
        if (cornersDone.load(std::memory_order_relaxed)) return;
        for (const PixelRect& c : corners)
            if (!ready.IsReady(c)) return;
        // The exchange lets a single caller through, so the first moment at which all four corners
        // are ready is kept even if two notifications arrive together.
        if (!cornersDone.exchange(true)) times.Corners = Seconds(start);
    });
    const DecodeOutcome outcome = decoder.Decode({pixels.Data, std::ptrdiff_t{4} * w, w, h},
                                                 {.Threads = threads, .Ready = &ready, .First = corners});
    times.Whole = Seconds(start);
    times.Cpu = CpuSeconds() - cpu;
    if (!outcome.Error.empty()) std::fprintf(stderr, "%s: %s\n", path.c_str(), outcome.Error.c_str());
    return times;
}

// A ratio below 1 means ours is faster: 0.6 s against 1.2 s prints 0.50x. The CPU part is left out
// unless ourCpu is given.
void Row(const char* what, double ours, double bare, double ourCpu = -1, double bareCpu = -1) {
    std::printf("  %-30s %8.3f s %12.3f s %8.2fx", what, ours, bare, bare > 0 ? ours / bare : 0.0);
    if (ourCpu >= 0) std::printf("   cpu %6.3f s / %6.3f s", ourCpu, bareCpu);
    std::printf("\n");
}

template <typename Decoder>
void Measure(const char* title, const fs::path& path, int runs, const std::function<std::int64_t()>& bare) {
    PictureInfo info;
    {
        // Opened just for the picture's size and gone before any timing starts.
        Decoder probe(ByteSource::FromPath(path));
        info = probe.Info();
    }
    const bool tiff = std::is_same_v<Decoder, TiffDecoder>;
    std::printf("\n%s (%d x %d), %.1f MB file\n", title, info.Width, info.Height, fs::file_size(path) / 1e6);
    std::printf("  %-30s %10s %14s %9s\n", "", "median", tiff ? "bare libtiff" : "bare libspng", "ratio");
    bare();  // the file into the page cache
    Pixels pixels(info.Width, info.Height);
    // Touches every page, so the timed decodes below do not pay for page faults.
    std::memset(pixels.Data, 0, pixels.Size);
    // Taken in turns, so that a machine getting busier or quieter in the
    // meantime weighs on every column alike.
    std::vector<double> bareTimes, bareCpu, corners[2], whole[2], cpu[2];
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const double cpuStart = CpuSeconds();
        if (bare() < 0) std::fprintf(stderr, "bare decode failed\n");
        bareTimes.push_back(Seconds(start));
        bareCpu.push_back(CpuSeconds() - cpuStart);
        for (const int threads : {2, 1}) {
            if (!tiff && threads == 1) break;  // a PNG takes one thread
            const Times t = DecodeTimed<Decoder>(path, pixels, threads);
            // Index 0 holds the runs with one thread, index 1 those with two. The PNG's single
            // pass is asked for with 2, so its figures sit in index 1.
            corners[threads - 1].push_back(t.Corners);
            whole[threads - 1].push_back(t.Whole);
            cpu[threads - 1].push_back(t.Cpu);
        }
    }
    // The bare decode of the whole picture also serves as the reference for the four corners, so
    // that ratio tells what share of a full bare read passes before they show.
    const double reference = Median(bareTimes);
    for (const int threads : {2, 1}) {
        if (!tiff && threads == 1) break;
        const std::string suffix = !tiff ? "" : threads == 2 ? ", 2 threads" : ", 1 thread";
        if (tiff) Row(("four corners" + suffix).c_str(), Median(corners[threads - 1]), reference);
        Row(("whole picture" + suffix).c_str(), Median(whole[threads - 1]), reference, Median(cpu[threads - 1]),
            Median(bareCpu));
    }
    // Peak memory from here on: the fresh picture and whatever the decode takes besides.
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        // Writing 5 resets the process's peak resident size (VmHWM) to its present one; otherwise
        // the peak of the earlier decodes would be reported.
        std::fputs("5", f);
        std::fclose(f);
    }
    // The first picture is still mapped and counts both here and in the peak, so the subtraction
    // removes it.
    const long before = StatusKb("VmRSS");
    {
        Pixels fresh(info.Width, info.Height);
        const Times t = DecodeTimed<Decoder>(path, fresh, 2);
        Row("whole, into fresh memory", t.Whole, reference);
    }
    const double copy = 4.0 * info.Width * info.Height / 1e6;
    // The fields are in units of 1024 bytes, the copy in millions of bytes: 1171875 kB / 1000 x
    // 1.024 = 1200 MB, exactly the 20000 x 15000 picture at 4 bytes a pixel. A ratio near 1 means
    // the decode took little besides the picture.
    const double peak = (StatusKb("VmHWM") - before) / 1e3 * 1.024;
    std::printf("  %-30s %6.0f MB %10.0f MB one copy %6.3fx\n", "peak memory over the start", peak, copy, peak / copy);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    fs::path folder = "/tmp/siatkomir-formats-bench";
    std::string cases = "tiff-tiled,tiff-striped,png";
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option missing its value fails this test and ends in the usage text. A count that is
        // 0, negative or not a number becomes 1.
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--folder" && i + 1 < argc)
            folder = argv[++i];
        else if (a == "--cases" && i + 1 < argc)
            cases = argv[++i];
        else if (a == "--smoke")
            smoke = true;
        else {
            std::fprintf(stderr,
                         "usage: siatkomir-formats-bench [--runs N] [--folder DIR] [--cases "
                         "tiff-tiled,tiff-striped,png] [--smoke]\n");
            return 2;
        }
    }
    // Overrides --runs wherever it stood. The subfolder keeps the small scans apart from the
    // full-size ones, which have the same file names.
    if (smoke) {
        runs = 1;
        folder /= "smoke";
    }
    // Silences libtiff's own messages; failures still come back through return values.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    fs::create_directories(folder);
    const int tw = smoke ? 2000 : 20000, th = smoke ? 1500 : 15000;
    const int pw = smoke ? 1200 : 12000, ph = smoke ? 900 : 9000;
    // Looks for the full case name within the text, so "tiff" alone selects nothing and unknown
    // names are passed over.
    const auto wanted = [&](const char* name) { return cases.find(name) != std::string::npos; };
    const auto ensure = [&](const fs::path& path, const std::function<bool()>& make) {
        // Presence alone decides: after a change to ScanRow, the sizes or the compression, the
        // kept files must be deleted for it to take effect.
        if (fs::exists(path)) return true;
        std::printf("making %s\n", path.c_str());
        std::fflush(stdout);
        // make must write to exactly this name. The rename comes only after it succeeds, so an
        // interrupted run leaves a .part file, which the next run overwrites, and not a half-made
        // scan under the final name.
        const fs::path partial = path.string() + ".part";
        if (!make()) return false;
        fs::rename(partial, path);
        return true;
    };
    const fs::path tiled = folder / "tiled-lzw.tif", striped = folder / "striped-deflate.tif",
                   png = folder / "scan.png";
    bool ok = true;
    if (wanted("tiff-tiled"))
        ok = ok && ensure(tiled, [&] { return MakeTiff(tiled.string() + ".part", tw, th, COMPRESSION_LZW, 256, 0); });
    if (wanted("tiff-striped"))
        ok = ok && ensure(striped, [&] {
                 return MakeTiff(striped.string() + ".part", tw, th, COMPRESSION_ADOBE_DEFLATE, 0, 16);
             });
    if (wanted("png")) ok = ok && ensure(png, [&] { return MakePng(png.string() + ".part", pw, ph); });
    if (!ok) {
        std::fprintf(stderr, "cannot make the scans in %s\n", folder.c_str());
        return 1;
    }
    // Read after the scans are made, so making them can raise the figure. It stays at zeros when
    // the file cannot be opened; -1 marks one that could not be parsed.
    double load[3] = {};
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(f);
    }
    std::printf("siatkomir-formats-bench: median of %d runs; scans in %s\n", runs, folder.c_str());
    std::printf("load average at start: %.2f (1 min), %.2f (5 min); %u cores\n", load[0], load[1],
                std::thread::hardware_concurrency());
    if (wanted("tiff-tiled"))
        Measure<TiffDecoder>("TIFF tiled LZW, 256 x 256 tiles, predictor", tiled, runs,
                             [&] { return BareTiffRead(tiled); });
    if (wanted("tiff-striped"))
        Measure<TiffDecoder>("TIFF striped Deflate, 16 rows a strip, predictor", striped, runs,
                             [&] { return BareTiffRead(striped); });
    // Lives outside the lambda so that each bare PNG decode is handed the same vector.
    std::vector<std::uint8_t> buffer;
    if (wanted("png")) Measure<PngDecoder>("PNG RGB 8-bit", png, runs, [&] { return BarePngDecode(png, buffer); });
    return 0;
}
