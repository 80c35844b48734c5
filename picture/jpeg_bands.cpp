#include "picture/jpeg_bands.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/error.h"
#include "core/files.h"
#include "picture/jpeg_walk.h"
#include "picture/pixel_block.h"

namespace siatkomir::picture {
namespace {

// A crafted progressive file can hold tens of thousands of tiny scans, each
// one a full pass over the coefficients: stop long before that turns into a
// hang. Real encoders write about ten.
constexpr int kMaxScans = 1000;

// libjpeg asks for one coefficient array per component.
constexpr int kMaxCoefficientArrays = MAX_COMPONENTS;

// Everything the setjmp-guarded steps touch. The steps below keep no locals
// with destructors, so a longjmp out of libjpeg skips nothing.
struct Decoder {
    jpeg_decompress_struct Info;
    jpeg_error_mgr Errors;
    jpeg_progress_mgr Progress;
    std::jmp_buf Jump;
    int FirstWarning;  // -1 while none
    // Set while a worker decodes: reading a progressive file's scans takes
    // seconds without returning, so the progress monitor looks at it too.
    const std::atomic<bool>* Cancel;
    bool Stopped;  // the progress monitor left because of Cancel
    // The scan's data has ended (the file, or an end-of-image marker in the
    // middle of it): libjpeg goes on with made-up zeros, which would write
    // every row of a picture that a few bytes declare.
    bool DataEnded;
    // A file of several scans keeps every coefficient until its last scan is
    // read: about three quarters of the picture's own memory, which libjpeg
    // takes from malloc in 4 KB pages, faulted in one by one. libjpeg's own
    // methods, wrapped to ask for huge pages there (see WatchCoefficients).
    jvirt_barray_ptr (*RequestBlocks)(j_common_ptr, int, boolean, JDIMENSION, JDIMENSION, JDIMENSION);
    void (*RealizeArrays)(j_common_ptr);
    struct BlockArray {
        jvirt_barray_ptr Array;
        JDIMENSION BlocksPerRow;
        JDIMENSION Rows;
    } Coefficients[kMaxCoefficientArrays];
    int CoefficientArrays;
};

Decoder& DecoderOf(j_common_ptr info) {
    // Info is the first member, so the libjpeg struct pointer is the Decoder.
    return *reinterpret_cast<Decoder*>(info);
}

[[noreturn]] void OnFatalError(j_common_ptr info) {
    std::longjmp(DecoderOf(info).Jump, 1);
}

void OnMessage(j_common_ptr info, int level) {
    // Level -1 is a warning: corrupt data that libjpeg worked around. Trace
    // messages (level >= 0) are of no interest.
    if (level < 0) {
        Decoder& decoder = DecoderOf(info);
        if (decoder.FirstWarning < 0) decoder.FirstWarning = info->err->msg_code;
        const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
        if (info->err->msg_code == JWRN_JPEG_EOF ||
            (info->err->msg_code == JWRN_HIT_MARKER && decompress->unread_marker == JPEG_EOI))
            decoder.DataEnded = true;
        info->err->num_warnings++;
    }
}

void OnOutput(j_common_ptr) {}  // never print to the terminal

void OnProgress(j_common_ptr info) {
    const std::atomic<bool>* cancel = DecoderOf(info).Cancel;
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
        DecoderOf(info).Stopped = true;
        info->err->error_exit(info);
    }
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kMaxScans) {
        // libjpeg has no code for "too many scans"; this is the nearest.
        info->err->msg_code = JWRN_BOGUS_PROGRESSION;
        info->err->error_exit(info);
    }
}

bool ReadHeader(Decoder* decoder) {
    if (setjmp(decoder->Jump)) return false;
    jpeg_read_header(&decoder->Info, TRUE);
    return true;
}

jvirt_barray_ptr RequestBlocksWatched(j_common_ptr info, int pool, boolean preZero, JDIMENSION blocksPerRow,
                                      JDIMENSION rows, JDIMENSION maxAccess) {
    Decoder& decoder = DecoderOf(info);
    jvirt_barray_ptr array = decoder.RequestBlocks(info, pool, preZero, blocksPerRow, rows, maxAccess);
    if (decoder.CoefficientArrays < kMaxCoefficientArrays && rows > 0 && blocksPerRow > 0)
        decoder.Coefficients[decoder.CoefficientArrays++] = {array, blocksPerRow, rows};
    return array;
}

// Right after libjpeg has taken the arrays' memory and before anything is
// written there: the kernel then fills it in 2 MB pages, a few hundred
// faults instead of some eighty thousand on a 108-megapixel picture. Asking
// for a row makes libjpeg zero it (it would anyway), so only the first and
// the last row of an array are asked for; the range between is trusted only
// when the two lie where one block of memory puts them. The kernel may refuse,
// which only costs speed.
void RealizeArraysWatched(j_common_ptr info) {
    Decoder& decoder = DecoderOf(info);
    decoder.RealizeArrays(info);
    for (int i = 0; i < decoder.CoefficientArrays; ++i) {
        const Decoder::BlockArray& array = decoder.Coefficients[i];
        JBLOCKROW first = info->mem->access_virt_barray(info, array.Array, 0, 1, FALSE)[0];
        JBLOCKROW last = info->mem->access_virt_barray(info, array.Array, array.Rows - 1, 1, FALSE)[0];
        if (last != first + static_cast<std::size_t>(array.Rows - 1) * array.BlocksPerRow) continue;
        const std::uintptr_t begin = PageUp(reinterpret_cast<std::uintptr_t>(first));
        const std::uintptr_t end = PageDown(reinterpret_cast<std::uintptr_t>(last + array.BlocksPerRow));
        if (end > begin) AskHugePages(begin, end - begin);
    }
}

// Called once the decoder exists and before decompression starts.
void WatchCoefficients(Decoder& decoder) {
    jpeg_memory_mgr* memory = decoder.Info.mem;
    decoder.RequestBlocks = memory->request_virt_barray;
    decoder.RealizeArrays = memory->realize_virt_arrays;
    memory->request_virt_barray = RequestBlocksWatched;
    memory->realize_virt_arrays = RealizeArraysWatched;
}

// Adobe-style CMYK JPEGs (the only ones seen in practice) store the inks
// inverted; plain CMYK does not.
void CmykRowToRgb32(const JSAMPLE* cmyk, std::uint32_t* out, JDIMENSION width, bool inverted) {
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4) {
        unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[x] = 0xFF000000u | (c * k / 255) << 16 | (m * k / 255) << 8 | (y * k / 255);
    }
}

std::string JpegError(int code) {
    return "JPEG error #" + std::to_string(code);
}

class DecoderGuard {
public:
    explicit DecoderGuard(Decoder& decoder) : Decoder_(decoder) {}
    ~DecoderGuard() { jpeg_destroy_decompress(&Decoder_.Info); }
    DecoderGuard(const DecoderGuard&) = delete;
    DecoderGuard& operator=(const DecoderGuard&) = delete;

private:
    Decoder& Decoder_;
};

// Reads the file with pread at an offset of its own, so that two decoders can
// share one descriptor, or bytes in memory. Behaves as libjpeg's own sources
// do at the end of the data: a warning and a made-up end of image.
struct PreadSource {
    static constexpr std::size_t kBufferSize = 64 * 1024;

    jpeg_source_mgr Public;
    int Fd;  // -1: the bytes at Data
    const unsigned char* Data;
    std::size_t Size;
    off_t Offset;
    bool StartOfFile;
    JOCTET Buffer[kBufferSize];
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr info) {
    auto* source = reinterpret_cast<PreadSource*>(info->src);
    const JOCTET* next = source->Buffer;
    ssize_t count;
    if (source->Fd < 0) {
        // All that is left at once, as libjpeg's memory source hands it over.
        const auto offset = static_cast<std::size_t>(source->Offset);
        count = offset < source->Size ? static_cast<ssize_t>(source->Size - offset) : 0;
        next = source->Data + offset;
    } else {
        do
            count = ::pread(source->Fd, source->Buffer, PreadSource::kBufferSize, source->Offset);
        while (count < 0 && errno == EINTR);
    }
    if (count <= 0) {
        if (source->StartOfFile) ERREXIT(info, JERR_INPUT_EMPTY);
        WARNMS(info, JWRN_JPEG_EOF);
        source->Buffer[0] = 0xFF;
        source->Buffer[1] = JPEG_EOI;
        next = source->Buffer;
        count = 2;
    } else {
        source->Offset += count;
    }
    source->Public.next_input_byte = next;
    source->Public.bytes_in_buffer = static_cast<std::size_t>(count);
    source->StartOfFile = false;
    return TRUE;
}

void SkipInput(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    auto* source = reinterpret_cast<PreadSource*>(info->src);
    const auto wanted = static_cast<std::size_t>(count);
    if (wanted <= source->Public.bytes_in_buffer) {
        source->Public.next_input_byte += wanted;
        source->Public.bytes_in_buffer -= wanted;
        return;
    }
    // Past the buffer: the next fill reads from the new offset.
    source->Offset += static_cast<off_t>(wanted - source->Public.bytes_in_buffer);
    source->Public.bytes_in_buffer = 0;
}

// `cancel` (may be null) is read as the rows come, to stop the decoding.
void InitDecoder(Decoder& decoder, const std::atomic<bool>* cancel = nullptr) {
    std::memset(&decoder, 0, sizeof decoder);
    decoder.Cancel = cancel;
    decoder.FirstWarning = -1;
    decoder.Info.err = jpeg_std_error(&decoder.Errors);
    decoder.Errors.error_exit = OnFatalError;
    decoder.Errors.emit_message = OnMessage;
    decoder.Errors.output_message = OnOutput;
    decoder.Progress.progress_monitor = OnProgress;
}

std::unique_ptr<PreadSource> NewSource(int fd, const unsigned char* data, std::size_t size) {
    auto source = std::make_unique<PreadSource>();
    source->Fd = fd;
    source->Data = data;
    source->Size = size;
    source->Offset = 0;
    source->StartOfFile = true;
    return source;
}

bool OpenPread(Decoder* decoder, PreadSource* source) {
    if (setjmp(decoder->Jump)) return false;
    jpeg_create_decompress(&decoder->Info);
    decoder->Info.progress = &decoder->Progress;
    source->Public.init_source = InitSource;
    source->Public.fill_input_buffer = FillInput;
    source->Public.skip_input_data = SkipInput;
    source->Public.resync_to_restart = jpeg_resync_to_restart;
    source->Public.term_source = TermSource;
    source->Public.bytes_in_buffer = 0;
    source->Public.next_input_byte = nullptr;
    decoder->Info.src = &source->Public;
    return true;
}

bool IsCmyk(const jpeg_decompress_struct& info) {
    return info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
}

// The fewest bytes in which the header's picture can be coded. Huffman
// coding spends at least one bit per code: a sequential scan at least two per
// 8x8 block (its DC difference and an end of block), a progressive file at
// least one (each component's first DC scan; end-of-band runs make the AC
// scans nearly free). Real scans spend tens of bits per block, so this
// refuses only a file far too short for what it declares. Arithmetic coding
// adapts to a flat picture at well under a bit per block: no bound there.
std::int64_t FewestBytes(const jpeg_decompress_struct& info) {
    if (info.arith_code) return 0;
    std::int64_t blocks = 0;
    for (int i = 0; i < info.num_components; ++i)
        blocks += std::int64_t{info.comp_info[i].width_in_blocks} * info.comp_info[i].height_in_blocks;
    const int bitsPerBlock = info.progressive_mode ? 1 : 2;
    return blocks * bitsPerBlock / 8;
}

// Output rows per iMCU row: skipping whole ones costs entropy decoding only.
int RowsPerImcu(const jpeg_decompress_struct& info) {
    return std::max(1, info.max_v_samp_factor) * DCTSIZE;
}

// One band's work, its libjpeg calls under one setjmp. Everything it changes
// lives in the structures it is given, so a longjmp loses nothing.
struct BandWork {
    RowBuffer Rows;
    int Begin;
    int End;
    JSAMPLE* Scratch;  // Width * 4 bytes: rows before Begin, and CMYK rows
    std::atomic<int>* Done;
    const std::atomic<bool>* Cancel;
    std::function<void()>* Published;
    // From this row on the band yields to the other one (none: INT_MAX).
    int BackgroundFrom;
    // Rows of the picture above the decoded file's first (a file made from
    // the lower part of the original's data); Rows, Begin and End count in
    // the decoded file's rows, Done in the picture's.
    int RowOffset;
};

// Lowers the calling thread alone: on a machine whose other core is busy, the
// rows the lower corner views wait for then come first and the middle of the
// picture fills in behind them.
void MoveToBackground() {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}

constexpr int kRowBatch = 16;
constexpr int kNotifyRows = 128;
// Rows the upper corner views are likely to show, scrolled or not.
constexpr int kForegroundRows = 512;
constexpr int kSkipChunkImcus = 8;

// DataEnded: the file ended before the band did; the rows after the last
// decoded ones are left as they are (the data never reaches them).
enum class BandOutcome { Decoded, Stopped, Failed, DataEnded };

// Reads the header (again, in this thread's decoder) and starts decompressing
// into the picture's pixel format, a CMYK file into CMYK rows to convert;
// returns whether it is CMYK.
bool StartDecompress(j_decompress_ptr info, bool bufferedImage) {
    jpeg_read_header(info, TRUE);
    const bool cmyk = IsCmyk(*info);
    info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    info->buffered_image = bufferedImage ? TRUE : FALSE;
    jpeg_start_decompress(info);
    return cmyk;
}

// Turns the next rows of the output pass, up to `end`, into the picture's
// pixels (a CMYK file a row at a time through `scratch`) and returns the first
// of them.
int WriteNextRows(j_decompress_ptr info, bool cmyk, JSAMPLE* scratch, const RowBuffer& rows, int end) {
    const int first = static_cast<int>(info->output_scanline);
    if (cmyk) {
        JSAMPROW row = scratch;
        if (jpeg_read_scanlines(info, &row, 1) == 1)
            CmykRowToRgb32(scratch, rows.Row(first), info->output_width, info->saw_Adobe_marker != 0);
    } else {
        JSAMPROW batch[kRowBatch];
        const int count = std::min(kRowBatch, end - first);
        for (int i = 0; i < count; ++i)
            batch[i] = reinterpret_cast<JSAMPROW>(rows.Row(first + i));
        jpeg_read_scanlines(info, batch, static_cast<JDIMENSION>(count));
    }
    if (static_cast<int>(info->output_scanline) == first)
        ERREXIT(info, JERR_NOTIMPL);  // no suspension with this source: cannot happen
    return first;
}

BandOutcome DecodeBand(Decoder* decoder, BandWork* work) {
    if (setjmp(decoder->Jump)) return BandOutcome::Failed;
    j_decompress_ptr info = &decoder->Info;
    const bool cmyk = StartDecompress(info, false);
    if (static_cast<int>(info->output_height) < work->End)
        ERREXIT(info, JERR_NOTIMPL);  // the header read twice cannot differ; be safe anyway

    if (work->Begin > 0) {
        // The rows just above Begin are decoded and dropped, so that the
        // upsampler's context for the first row kept is what a decode from
        // the top would have.
        const int imcu = RowsPerImcu(*info);
        const int primeFrom = std::max(0, (work->Begin / imcu - 2) * imcu);
        while (static_cast<int>(info->output_scanline) < primeFrom) {
            if (work->Cancel->load(std::memory_order_relaxed)) return BandOutcome::Stopped;
            const int left = primeFrom - static_cast<int>(info->output_scanline);
            jpeg_skip_scanlines(info, static_cast<JDIMENSION>(std::min(left, kSkipChunkImcus * imcu)));
            if (decoder->DataEnded) return BandOutcome::DataEnded;
        }
        while (static_cast<int>(info->output_scanline) < work->Begin) {
            JSAMPROW row = work->Scratch;
            if (jpeg_read_scanlines(info, &row, 1) != 1)
                ERREXIT(info, JERR_NOTIMPL);  // no suspension with this source: cannot happen
        }
    }

    // Once the data has ended, the rows still in libjpeg's hands (up to an
    // iMCU row and its context) may hold the last real data; rows past them
    // would be made up of nothing. A file of several scans has read all of
    // them before the first row, and each scan holds every row: it goes on.
    const bool oneScan = jpeg_has_multiple_scans(info) == 0;
    int endedBy = INT_MAX;
    while (static_cast<int>(info->output_scanline) < work->End) {
        if (work->Cancel->load(std::memory_order_relaxed)) return BandOutcome::Stopped;
        if (oneScan && decoder->DataEnded && endedBy == INT_MAX)
            endedBy = static_cast<int>(info->output_scanline) + 2 * RowsPerImcu(*info);
        if (static_cast<int>(info->output_scanline) >= endedBy) return BandOutcome::DataEnded;
        const int first = WriteNextRows(info, cmyk, work->Scratch, work->Rows, work->End);
        const int done = static_cast<int>(info->output_scanline);
        work->Done->store(done + work->RowOffset, std::memory_order_release);
        // Whoever is notified wakes for every notice: one per few iMCU rows is plenty.
        if (done / kNotifyRows != first / kNotifyRows || done == work->End) (*work->Published)();
        if (first < work->BackgroundFrom && static_cast<int>(info->output_scanline) >= work->BackgroundFrom)
            MoveToBackground();
    }
    if (work->End == static_cast<int>(info->output_height))
        jpeg_finish_decompress(info);  // reads on to the end of image, as a whole decode does
    else
        jpeg_abort_decompress(info);
    return BandOutcome::Decoded;
}

// One band of rows of a file of several scans, in the order they are turned
// into pixels.
struct PartWork {
    int Begin;
    int End;
    std::atomic<int>* Done;
};

struct ScansWork {
    RowBuffer Rows;
    const PartWork* Parts;
    int PartCount;
    JSAMPLE* Scratch;  // Width * 4 bytes: rows above a part, and CMYK rows
    const std::atomic<bool>* Cancel;
    std::function<void()>* Published;
    std::function<void()>* ScanRead;  // after each scan; the first one counts
};

// A file of several scans holds every row in every scan: all of them are read
// first (the progress monitor watches for a stop and the scan count), then
// each part gets an output pass of its own over the coefficients, which
// libjpeg keeps in buffered-image mode. Skipping rows there costs nothing, so
// the parts may come in any order. A file whose data ends early is read as
// libjpeg reads it, with made-up zeros: every row is written.
BandOutcome DecodeScans(Decoder* decoder, ScansWork* work) {
    if (setjmp(decoder->Jump)) return BandOutcome::Failed;
    j_decompress_ptr info = &decoder->Info;
    const bool cmyk = StartDecompress(info, true);
    for (int i = 0; i < work->PartCount; ++i)
        if (static_cast<int>(info->output_height) < work->Parts[i].End)
            ERREXIT(info, JERR_NOTIMPL);  // the header read twice cannot differ; be safe anyway

    for (;;) {
        info->progress->progress_monitor(reinterpret_cast<j_common_ptr>(info));
        const int status = jpeg_consume_input(info);
        if (status == JPEG_SCAN_COMPLETED || status == JPEG_REACHED_EOI) (*work->ScanRead)();
        if (status == JPEG_REACHED_EOI) break;
        if (status == JPEG_SUSPENDED) ERREXIT(info, JERR_NOTIMPL);  // no suspension with this source: cannot happen
    }

    const int imcu = RowsPerImcu(*info);
    for (int i = 0; i < work->PartCount; ++i) {
        const PartWork& part = work->Parts[i];
        jpeg_start_output(info, info->input_scan_number);
        // As in a band below the top: the rows just above are decoded and
        // dropped, so that the upsampler's context is a whole decode's.
        const int primeFrom = std::max(0, (part.Begin / imcu - 2) * imcu);
        if (primeFrom > 0) jpeg_skip_scanlines(info, static_cast<JDIMENSION>(primeFrom));
        while (static_cast<int>(info->output_scanline) < part.Begin) {
            JSAMPROW row = work->Scratch;
            if (jpeg_read_scanlines(info, &row, 1) != 1)
                ERREXIT(info, JERR_NOTIMPL);  // no suspension with this source: cannot happen
        }
        while (static_cast<int>(info->output_scanline) < part.End) {
            if (work->Cancel->load(std::memory_order_relaxed)) return BandOutcome::Stopped;
            const int first = WriteNextRows(info, cmyk, work->Scratch, work->Rows, part.End);
            const int done = static_cast<int>(info->output_scanline);
            part.Done->store(done, std::memory_order_release);
            if (done / kNotifyRows != first / kNotifyRows || done == part.End) (*work->Published)();
        }
        jpeg_finish_output(info);
    }
    jpeg_finish_decompress(info);
    return BandOutcome::Decoded;
}

}  // namespace

JpegBands::JpegBands(int fd, Options options) : fd_(fd) {
    try {
        Open(options);
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

JpegBands::JpegBands(const unsigned char* data, std::size_t size, Options options)
    : fd_(-1), data_(data), dataSize_(size) {
    Open(options);
}

void JpegBands::Open(const Options& options) {
    Decoder decoder;
    InitDecoder(decoder);
    DecoderGuard guard(decoder);
    std::unique_ptr<PreadSource> source = NewSource(fd_, data_, dataSize_);
    if (!OpenPread(&decoder, source.get())) throw std::bad_alloc();
    if (!ReadHeader(&decoder)) throw AppError(JpegError(decoder.Errors.msg_code));
    const jpeg_decompress_struct& info = decoder.Info;
    const std::int64_t pixels = std::int64_t{info.image_width} * info.image_height;
    if (pixels > options.MaxPixels) throw AppError(JpegError(JERR_IMAGE_TOO_BIG));
    // A file far too short for its picture would still cost the whole
    // picture's memory (a progressive one's coefficients at once): refused as
    // the end of the file it reaches too early.
    if (FileSize() < FewestBytes(info)) throw AppError(JpegError(JWRN_JPEG_EOF));
    progressive_ = jpeg_has_multiple_scans(&decoder.Info) != 0;
    width_ = static_cast<int>(info.image_width);
    height_ = static_cast<int>(info.image_height);
    // What a lower band needs to walk to its rows (see WalkToRow).
    layout_ = JpegScanLayoutOf(info, static_cast<std::uint64_t>(source->Offset) - source->Public.bytes_in_buffer);

    const int imcu = RowsPerImcu(info);
    if (layout_ && ImcuRows(*layout_) != imcu) layout_.reset();
    int split = 0;
    if ((progressive_ || pixels > options.SplitAbovePixels) && height_ >= 4 * imcu) {
        split = static_cast<int>(height_ * options.SplitAt) / imcu * imcu;
        split = std::clamp(split, imcu, height_ - imcu);
    }
    const auto addBand = [this](int begin, int end) {
        auto band = std::make_unique<Band>();
        band->Begin = begin;
        band->End = end;
        band->Done.store(begin);
        bands_.push_back(std::move(band));
        return bands_.back().get();
    };
    if (split == 0) {
        workers_.push_back({addBand(0, height_)});
    } else if (!progressive_) {
        workers_.push_back({addBand(0, split)});
        workers_.push_back({addBand(split, height_)});
    } else {
        // One thread reads every scan; then the rows the corner views show
        // come first: as many at the top as below the split (the corner
        // search looks at an eighth at either end), or at least those the
        // upper views show, then the bottom ones, then the middle.
        const int top = std::min(split, std::max((height_ - split + imcu - 1) / imcu * imcu, kForegroundRows));
        Band* upper = addBand(0, top);
        Band* middle = top < split ? addBand(top, split) : nullptr;
        Band* lower = addBand(split, height_);
        workers_.push_back({upper, lower});
        if (middle != nullptr) workers_.back().push_back(middle);
    }
}

std::int64_t JpegBands::FileSize() const {
    if (fd_ < 0) return static_cast<std::int64_t>(dataSize_);
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return 0;
    return info.st_size;
}

JpegBands::~JpegBands() {
    Cancel();
    if (fd_ >= 0) ::close(fd_);
}

void JpegBands::Published() {
    if (notify_ && !notifyPending_.exchange(true)) notify_();
}

std::vector<std::uint8_t> JpegBands::WalkToRow(int begin, int& rowOffset) {
    if (!layout_) return {};
    // Two iMCU rows above `begin` are decoded and dropped, as in DecodeBand.
    const int imcu = ImcuRows(*layout_);
    const int primeRow = begin / imcu - 2;
    if (primeRow < 1) return {};
    const ReadAt read = [this](void* buffer, std::size_t size, std::uint64_t offset) -> std::int64_t {
        if (fd_ >= 0) return ReadFileAt(fd_, buffer, size, offset);
        if (offset >= dataSize_) return 0;
        const std::size_t count = std::min<std::size_t>(size, dataSize_ - static_cast<std::size_t>(offset));
        std::memcpy(buffer, data_ + offset, count);
        return static_cast<std::int64_t>(count);
    };
    std::vector<std::uint8_t> file =
        WalkToImcuRow(*layout_, read, static_cast<std::uint64_t>(FileSize()), primeRow, &cancel_);
    if (!file.empty()) rowOffset = (primeRow - 1) * imcu;
    return file;
}

void JpegBands::Decode(const std::vector<Band*>& parts) {
    Decoder decoder;
    InitDecoder(decoder, &cancel_);
    DecoderGuard guard(decoder);
    // The lower band of a sequential file decodes a file made of the data
    // from its rows on, when that can be had.
    std::vector<std::uint8_t> fromRow;
    int rowOffset = 0;
    std::unique_ptr<PreadSource> source;
    std::vector<JSAMPLE> scratch;
    std::vector<PartWork> partWork;
    std::function<void()> published = [this] { Published(); };
    std::function<void()> scanRead = [this] { PlaceRowsNow(); };
    BandOutcome outcome = BandOutcome::Failed;
    try {
        if (!progressive_ && parts.front()->Begin > 0) fromRow = WalkToRow(parts.front()->Begin, rowOffset);
        source = fromRow.empty() ? NewSource(fd_, data_, dataSize_) : NewSource(-1, fromRow.data(), fromRow.size());
        scratch.resize(static_cast<std::size_t>(width_) * 4);
        for (Band* part : parts)
            partWork.push_back({part->Begin, part->End, &part->Done});
        if (OpenPread(&decoder, source.get())) {
            if (progressive_) {
                WatchCoefficients(decoder);
                ScansWork work{rows_,      partWork.data(), static_cast<int>(partWork.size()), scratch.data(), &cancel_,
                               &published, &scanRead};
                outcome = DecodeScans(&decoder, &work);
            } else {
                // With two bands the upper one is in the background once past
                // the rows the upper views show.
                const Band& band = *parts.front();
                const bool upper = workers_.size() > 1 && &parts == &workers_.front();
                const RowBuffer rows{rows_.pixels + static_cast<std::ptrdiff_t>(rowOffset) * rows_.stride, rows_.stride,
                                     rows_.width, rows_.height - rowOffset};
                BandWork work{rows,
                              band.Begin - rowOffset,
                              band.End - rowOffset,
                              scratch.data(),
                              &parts.front()->Done,
                              &cancel_,
                              &published,
                              upper ? kForegroundRows : INT_MAX,
                              rowOffset};
                outcome = DecodeBand(&decoder, &work);
                // Should libjpeg refuse the made-up file before its first row
                // of the band, the band goes the long way instead.
                if (outcome == BandOutcome::Failed && !fromRow.empty() && !cancel_.load() &&
                    band.Done.load() == band.Begin) {
                    jpeg_destroy_decompress(&decoder.Info);
                    InitDecoder(decoder, &cancel_);
                    fromRow = {};
                    source = NewSource(fd_, data_, dataSize_);
                    BandWork whole = work;
                    whole.Rows = rows_;
                    whole.Begin = band.Begin;
                    whole.End = band.End;
                    whole.RowOffset = 0;
                    outcome = OpenPread(&decoder, source.get()) ? DecodeBand(&decoder, &whole) : BandOutcome::Failed;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        decoder.Errors.msg_code = JERR_OUT_OF_MEMORY;
    }
    if (outcome == BandOutcome::Failed && decoder.Stopped) outcome = BandOutcome::Stopped;
    if (outcome == BandOutcome::Failed && cancel_.load()) {
        // Damage met while a stop is on its way: the fill below could take a
        // second on a big picture that nobody will look at. The band stays
        // unfinished, as a stopped one does.
        outcome = BandOutcome::Stopped;
    }
    switch (outcome) {
    case BandOutcome::Failed:
    case BandOutcome::DataEnded:
        EndBands(parts, BandsEnd::Cut, decoder.FirstWarning >= 0 ? decoder.FirstWarning : decoder.Errors.msg_code);
        break;
    case BandOutcome::Decoded:
        EndBands(parts, BandsEnd::Whole, decoder.FirstWarning);
        break;
    case BandOutcome::Stopped:
        EndBands(parts, BandsEnd::Stopped, -1);
        break;
    }
    EndPlacingRows();
    Published();
}

void JpegBands::EndBands(const std::vector<Band*>& parts, BandsEnd end, int errorCode) {
    for (Band* band : parts) {
        if (end == BandsEnd::Cut) {
            // Keep what was decoded. The rest is never written: the views show
            // it as lost data, and memory the data never reached is never
            // touched.
            band->BlankFrom = band->Done.load(std::memory_order_relaxed);
            band->Done.store(band->End, std::memory_order_release);
        }
        if (end != BandsEnd::Stopped) {
            band->ErrorCode = errorCode;
            band->Complete = true;
        }
        band->Ended.store(true, std::memory_order_release);
        band->Ended.notify_all();
    }
}

void JpegBands::PlaceRowsNow() {
    int waiting = kPlaceLater;
    if (placing_.compare_exchange_strong(waiting, kPlaceNow)) placing_.notify_all();
}

void JpegBands::EndPlacingRows() {
    placing_.store(kPlaceNoMore);
    placing_.notify_all();
}

void JpegBands::PlaceRows() {
    // Only with a core to spare: on a busy machine the scans come first.
    MoveToBackground();
    placing_.wait(kPlaceLater);
    if (placing_.load() != kPlaceNow) return;

    const Band& first = *workers_.front().front();
    for (const Band* part : workers_.front())
        if (!PlaceRowRange(part->Begin, part->End, first)) return;
}

void JpegBands::PlaceLowerBand() {
    const Band& lower = *workers_.back().front();
    PlaceRowRange(lower.Begin, lower.End, lower);
    // The lower band ends long before the upper one: its core then puts the
    // rest of the upper band's memory in place ahead of the upper thread,
    // which is in the background by then. Only when the data reached the
    // bottom whole, and so every row above: memory the data never reaches is
    // never touched.
    lower.Ended.wait(false);
    const Band& upper = *workers_.front().front();
    if (cancel_.load() || upper.Ended.load() || !lower.Complete || lower.BlankFrom != INT_MAX) return;
    MoveToBackground();
    constexpr int kAheadRows = 64;
    const int from = std::min(upper.End, upper.Done.load(std::memory_order_relaxed) + kAheadRows);
    PlaceRowRange(from, upper.End, upper);
}

bool JpegBands::PlaceRowRange(int beginRow, int endRow, const Band& until) {
    // Small steps, so that a stop or the end of the decoding is seen soon.
    constexpr std::uintptr_t kStep = std::uintptr_t{8} << 20;
    const std::uintptr_t begin = PageUp(reinterpret_cast<std::uintptr_t>(rows_.Row(beginRow)));
    const std::uintptr_t end = PageDown(reinterpret_cast<std::uintptr_t>(rows_.Row(endRow - 1) + rows_.width));
    for (std::uintptr_t at = begin; at < end; at += kStep) {
        if (cancel_.load(std::memory_order_relaxed) || until.Ended.load(std::memory_order_relaxed)) return false;
        if (!PlacePages(at, std::min(kStep, end - at))) return false;
    }
    return true;
}

void JpegBands::Start(RowBuffer rows, std::function<void()> notify) {
    rows_ = rows;
    notify_ = std::move(notify);
    for (const auto& parts : workers_) {
        try {
            threads_.emplace_back([this, &parts] { Decode(parts); });
        } catch (const std::system_error&) {
            // No thread to be had: decode here, late but whole.
            Decode(parts);
        }
    }
    StartPlacingRows();
}

void JpegBands::StartPlacingRows() {
    if (!progressive_ && workers_.size() < 2) return;
    try {
        if (progressive_)
            threads_.emplace_back([this] { PlaceRows(); });
        else
            threads_.emplace_back([this] { PlaceLowerBand(); });
    } catch (const std::system_error&) {
        // Without it the rows' memory is put in place as they are written.
    }
}

JpegBands::Progress JpegBands::Poll() {
    // Cleared first: rows published from now on notify again.
    notifyPending_.store(false);
    Progress progress;
    bool complete = true;
    for (const auto& band : bands_) {
        const bool ended = band->Ended.load(std::memory_order_acquire);
        const int done = band->Done.load(std::memory_order_acquire);
        complete = complete && ended && band->Complete;
        if (ended && band->Complete && band->BlankFrom < band->End) {
            if (!progress.Blank.empty() && progress.Blank.back().End == band->BlankFrom)
                progress.Blank.back().End = band->End;
            else
                progress.Blank.push_back({band->BlankFrom, band->End});
        }
        if (done <= band->Begin) continue;
        if (!progress.Ready.empty() && progress.Ready.back().End == band->Begin)
            progress.Ready.back().End = done;
        else
            progress.Ready.push_back({band->Begin, done});
    }
    if (complete) {
        progress.Finished = true;
        // The upper band's damage comes first in the file; the lower band
        // passed over it too while skipping.
        for (const auto& band : bands_)
            if (band->ErrorCode >= 0) {
                progress.DeferredError = JpegError(band->ErrorCode);
                break;
            }
    }
    return progress;
}

void JpegBands::Stop() {
    cancel_.store(true);
    EndPlacingRows();
}

void JpegBands::Cancel() {
    Stop();
    Wait();
}

void JpegBands::Wait() {
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
}

std::string JpegBands::Finish(RowBuffer rows, std::vector<RowRange>* blank) {
    if (threads_.empty() && !bands_.empty() && !bands_.front()->Ended.load()) {
        // Not started: the calling thread takes the first band itself.
        rows_ = rows;
        for (std::size_t i = 1; i < workers_.size(); ++i)
            threads_.emplace_back([this, &parts = workers_[i]] { Decode(parts); });
        StartPlacingRows();
        Decode(workers_.front());
    }
    Wait();
    Progress progress = Poll();
    if (blank != nullptr) *blank = std::move(progress.Blank);
    return progress.DeferredError;
}

}  // namespace siatkomir::picture
