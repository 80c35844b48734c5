#include "picture/jpeg_walk.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

namespace siatkomir::picture {
namespace {

// Bits looked at at once when walking codes.
constexpr int kLookBits = 12;
// One MCU can take no more than this many bytes of data as the walk reads
// it (ten blocks, each a DC code with up to 11 extra bits and 63 AC codes
// with up to 15, codes of 16 bits); the walk always has that much in hand,
// zeros past the data's end.
constexpr std::size_t kMcuBytes = 10 * (27 + 63 * 31) / 8 + 16;
// DC predictions of 8-bit data stay within ±2048; past this only a made-up
// file goes.
constexpr std::int64_t kMaxPrediction = 32767;
constexpr std::size_t kChunk = std::size_t{256} << 10;

// A canonical Huffman code, with two tables of the next kLookBits bits: for
// an AC table, as many whole codes as those bits hold (their extra bits need
// not fit: they are skipped, not read), up to an end of block; for a DC
// table, one code and its length.
class Codes {
public:
    bool Build(const HuffmanCodes& codes, bool ac) {
        if (!codes.Present) return false;
        int code = 0;
        int count = 0;
        for (int length = 1; length <= 16; ++length) {
            first_[length] = count;
            minimum_[length] = code;
            code += codes.Counts[length];
            count += codes.Counts[length];
            maximum_[length] = codes.Counts[length] > 0 ? code - 1 : -1;
            // More codes of a length than the length can spell (all ones
            // included, which no code may be): not a code.
            if (count > 256 || code >= (1 << length)) return false;
            code <<= 1;
        }
        std::memcpy(symbols_, codes.Symbols, sizeof symbols_);
        for (int s = 0; s < count; ++s)
            has_[codes.Symbols[s]] = true;
        for (std::uint32_t bits = 0; bits < (1u << kLookBits); ++bits)
            table_[bits] = ac ? AcEntry(bits) : DcEntry(bits);
        return true;
    }

    bool Has(int symbol) const { return has_[symbol]; }

    // The code at the top of `bits` (MSB first), no longer than `most` bits:
    // its length, and the symbol; length 0 for none.
    int Decode(std::uint64_t bits, int& symbol, int most = 16) const {
        for (int length = 1; length <= most; ++length) {
            const auto code = static_cast<int>(bits >> (64 - length));
            if (code <= maximum_[length]) {
                if (code < minimum_[length]) return 0;
                symbol = symbols_[first_[length] + code - minimum_[length]];
                return length;
            }
        }
        return 0;
    }

    // The code of `symbol` and its length (0 when it has none).
    int CodeOf(int symbol, std::uint32_t& code) const {
        for (int length = 1; length <= 16; ++length)
            for (int i = 0; maximum_[length] >= 0 && i <= maximum_[length] - minimum_[length]; ++i)
                if (symbols_[first_[length] + i] == symbol) {
                    code = static_cast<std::uint32_t>(minimum_[length] + i);
                    return length;
                }
        return 0;
    }

    // Table entries: bits 0-5 taken, 6-13 coefficients passed (AC) or the
    // symbol (DC), 14 an end of block among them, 15 valid.
    static constexpr std::uint32_t kEndOfBlock = 1u << 14;
    static constexpr std::uint32_t kValid = 1u << 15;
    std::uint32_t Look(std::uint64_t bits) const { return table_[bits >> (64 - kLookBits)]; }

private:
    // The code at bit `at` of the kLookBits-bit `bits` when it fits whole.
    int Fits(std::uint32_t bits, int at, int& symbol) const {
        return Decode(std::uint64_t{bits} << (64 - kLookBits + at), symbol, kLookBits - at);
    }

    std::uint32_t AcEntry(std::uint32_t bits) const {
        int at = 0, passed = 0, codes = 0;
        bool end = false;
        while (at < kLookBits) {
            int symbol = 0;
            const int length = Fits(bits, at, symbol);
            if (length == 0) break;
            ++codes;
            const int run = symbol >> 4, size = symbol & 15;
            at += length;
            if (size == 0) {
                if (run == 15) {
                    passed += 16;
                    continue;
                }
                end = true;
                break;
            }
            passed += run + 1;
            at += size;
        }
        if (codes == 0 || passed > 255) return 0;
        return static_cast<std::uint32_t>(at) | static_cast<std::uint32_t>(passed) << 6 | (end ? kEndOfBlock : 0) |
               kValid;
    }

    std::uint32_t DcEntry(std::uint32_t bits) const {
        int symbol = 0;
        const int length = Fits(bits, 0, symbol);
        if (length == 0) return 0;
        return static_cast<std::uint32_t>(length) | static_cast<std::uint32_t>(symbol) << 6 | kValid;
    }

    int first_[17] = {};
    int minimum_[17] = {};
    int maximum_[17] = {};
    std::uint8_t symbols_[256] = {};
    bool has_[256] = {};
    std::uint32_t table_[1u << kLookBits] = {};
};

std::uint64_t BigEndian64(const std::uint8_t* p) {
    std::uint64_t value;
    std::memcpy(&value, p, 8);
    return __builtin_bswap64(value);
}

// The scan's data with its stuffed zero bytes taken out, a chunk at a time,
// up to the first marker.
class ScanData {
public:
    ScanData(const ReadAt& read, std::uint64_t offset) : read_(read), offset_(offset) {}

    // Keeps the bytes from `keep` on, and reads on until at least `wanted`
    // bytes are in hand or the data has ended. Gives false on a read error.
    bool Fill(std::size_t keep, std::size_t wanted) {
        clean_.erase(clean_.begin(), clean_.begin() + static_cast<std::ptrdiff_t>(std::min(keep, size_)));
        size_ -= std::min(keep, size_);
        clean_.resize(size_);
        while (!ended_ && size_ < wanted) {
            if (!Unstuff()) return false;
        }
        // Zeros past the end, so that a walk can look ahead without a check.
        clean_.resize(size_ + kMcuBytes + 8, 0);
        return true;
    }

    const std::uint8_t* Bytes() const { return clean_.data(); }
    std::size_t Size() const { return size_; }
    bool Ended() const { return ended_; }
    bool EndedInEndOfImage() const { return endOfImage_; }
    // Where in the file the data after what is in hand goes on.
    std::uint64_t FileOffset() const { return offset_; }

private:
    // Reads one chunk and appends its data; at a marker the data ends.
    bool Unstuff() {
        if (raw_.size() < carried_ + kChunk) raw_.resize(carried_ + kChunk);
        const std::int64_t got = read_(raw_.data() + carried_, kChunk, offset_);
        if (got < 0) return false;
        const std::size_t length = carried_ + static_cast<std::size_t>(got);
        const bool last = got == 0;
        offset_ += static_cast<std::uint64_t>(got);
        carried_ = 0;
        clean_.resize(size_ + length);
        std::size_t at = 0;
        while (at < length) {
            const auto* mark = static_cast<const std::uint8_t*>(std::memchr(raw_.data() + at, 0xFF, length - at));
            const std::size_t run = (mark != nullptr ? static_cast<std::size_t>(mark - raw_.data()) : length) - at;
            std::memcpy(clean_.data() + size_, raw_.data() + at, run);
            size_ += run;
            at += run;
            if (mark == nullptr) break;
            // 0xFF: a stuffed zero follows, or fill bytes and a marker.
            std::size_t next = at + 1;
            while (next < length && raw_[next] == 0xFF)
                ++next;
            if (next == length && !last) {
                // Cut by the chunk: look again with the next one.
                carried_ = length - at;
                std::memmove(raw_.data(), raw_.data() + at, carried_);
                break;
            }
            if (next < length && raw_[next] == 0x00 && next == at + 1) {
                clean_[size_++] = 0xFF;
                at = next + 1;
                continue;
            }
            ended_ = true;
            endOfImage_ = next < length && raw_[next] == 0xD9;
            break;
        }
        if (last && !ended_) ended_ = true;  // the file ends without a marker
        clean_.resize(size_);
        if (carried_ > kChunk / 2) return false;  // a run of fill bytes longer than any file needs
        return true;
    }

    const ReadAt& read_;
    std::uint64_t offset_;
    std::vector<std::uint8_t> raw_;
    std::size_t carried_ = 0;
    std::vector<std::uint8_t> clean_;
    std::size_t size_ = 0;
    bool ended_ = false;
    bool endOfImage_ = false;
};

// Bits read MSB first from the scan's unstuffed data: the next 64 from any
// bit position, which the walk always has in hand (kMcuBytes ahead). Keeps no
// position: the walk keeps its own, so that it stays in a register.
class BitReader {
public:
    explicit BitReader(const std::uint8_t* bytes) : bytes_(bytes) {}
    std::uint64_t At(std::uint64_t bit) const { return BigEndian64(bytes_ + (bit >> 3)) << (bit & 7); }

private:
    const std::uint8_t* bytes_;
};

// Bits written MSB first, then stuffed as JPEG data.
class BitWriter {
public:
    // `expected`: about how many bytes will be written after `start`.
    BitWriter(std::vector<std::uint8_t> start, std::size_t expected) : out_(std::move(start)) {
        out_.reserve(out_.size() + expected + expected / 64 + 64);
    }
    // `count` up to 32.
    void Put(std::uint32_t bits, int count) {
        held_ = held_ << count | (bits & ((std::uint64_t{1} << count) - 1));
        count_ += count;
        while (count_ >= 8) {
            count_ -= 8;
            Emit(static_cast<std::uint8_t>(held_ >> count_));
        }
    }
    // Pads the last byte with ones, as encoders do.
    void Finish() {
        if (count_ != 0) Put((1u << (8 - count_)) - 1, 8 - count_);
    }
    std::vector<std::uint8_t>& Out() { return out_; }

private:
    void Emit(std::uint8_t byte) {
        out_.push_back(byte);
        if (byte == 0xFF) out_.push_back(0x00);
    }
    std::vector<std::uint8_t> out_;
    std::uint64_t held_ = 0;
    int count_ = 0;
};

// Bits [from, to) of `bytes`, most significant first, onto `out`.
void CopyBits(BitWriter& out, const std::uint8_t* bytes, std::uint64_t from, std::uint64_t to) {
    if (from >= to) return;
    if ((from & 7) != 0) {
        const int count = static_cast<int>(std::min<std::uint64_t>(8 - (from & 7), to - from));
        out.Put(static_cast<std::uint32_t>(bytes[from >> 3] >> (8 - static_cast<int>(from & 7) - count)), count);
        from += static_cast<std::uint64_t>(count);
    }
    for (; from + 8 <= to; from += 8)
        out.Put(bytes[from >> 3], 8);
    if (from < to) {
        const int count = static_cast<int>(to - from);
        out.Put(static_cast<std::uint32_t>(bytes[from >> 3] >> (8 - count)), count);
    }
}

// The size category of a DC difference.
int Category(int value) {
    int magnitude = value < 0 ? -value : value;
    int bits = 0;
    while (magnitude != 0) {
        ++bits;
        magnitude >>= 1;
    }
    return bits;
}

// Where the header's frame height sits, found by walking its markers to the
// scan's data; 0 when the header is not the plain one expected.
std::size_t HeightField(const std::vector<std::uint8_t>& header) {
    if (header.size() < 4 || header[0] != 0xFF || header[1] != 0xD8) return 0;
    std::size_t at = 2;
    std::size_t height = 0;
    while (at + 4 <= header.size()) {
        if (header[at] != 0xFF) return 0;
        const std::uint8_t marker = header[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) return 0;  // no marker without a length belongs here
        const std::size_t length = std::size_t{header[at + 2]} << 8 | header[at + 3];
        if (length < 2 || at + 2 + length > header.size()) return 0;
        if (marker == 0xC0 || marker == 0xC1) {
            if (height != 0 || length < 8) return 0;
            height = at + 5;
        } else if ((marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) ||
                   marker == 0xDC) {
            return 0;  // another kind of frame, or a height given later
        }
        at += 2 + length;
        if (marker == 0xDA) return at == header.size() ? height : 0;
    }
    return 0;
}

}  // namespace

std::optional<JpegScanLayout> JpegScanLayoutOf(const jpeg_decompress_struct& info, std::uint64_t dataOffset) {
    if (info.progressive_mode || info.arith_code || info.data_precision != 8 || info.restart_interval != 0 ||
        info.comps_in_scan != info.num_components || info.num_components < 1 || info.num_components > 4 ||
        info.Ss != 0 || info.Se != DCTSIZE2 - 1 || info.Ah != 0 || info.Al != 0)
        return std::nullopt;
    JpegScanLayout layout;
    layout.Width = static_cast<int>(info.image_width);
    layout.Height = static_cast<int>(info.image_height);
    layout.Components = info.comps_in_scan;
    for (int c = 0; c < info.comps_in_scan; ++c) {
        const jpeg_component_info& component = *info.cur_comp_info[c];
        layout.Horizontal[c] = component.h_samp_factor;
        layout.Vertical[c] = component.v_samp_factor;
        layout.DcTable[c] = component.dc_tbl_no;
        layout.AcTable[c] = component.ac_tbl_no;
    }
    const auto copy = [](const JHUFF_TBL* table, HuffmanCodes& codes) {
        if (table == nullptr) return;
        codes.Present = true;
        std::memcpy(codes.Counts, table->bits, sizeof codes.Counts);
        std::memcpy(codes.Symbols, table->huffval, sizeof codes.Symbols);
    };
    for (int t = 0; t < NUM_HUFF_TBLS && t < 4; ++t) {
        copy(info.dc_huff_tbl_ptrs[t], layout.Dc[t]);
        copy(info.ac_huff_tbl_ptrs[t], layout.Ac[t]);
    }
    layout.DataOffset = dataOffset;
    return layout;
}

int ImcuRows(const JpegScanLayout& layout) {
    int vertical = 1;
    for (int c = 0; c < layout.Components; ++c)
        vertical = std::max(vertical, layout.Vertical[c]);
    return 8 * vertical;
}

namespace {

// The scan's blocks in MCU order and the MCU grid.
struct McuGrid {
    int Blocks = 0;
    int BlockComponent[10] = {};
    std::int64_t McusPerRow = 0;
    int McuRows = 0;
};

std::optional<McuGrid> GridOf(const JpegScanLayout& layout) {
    const int components = layout.Components;
    if (components < 1 || components > 4 || layout.Width < 1 || layout.Height < 1) return std::nullopt;
    McuGrid grid;
    int horizontal = 1;
    for (int c = 0; c < components; ++c) {
        const int h = layout.Horizontal[c], v = layout.Vertical[c];
        if (h < 1 || h > 4 || v < 1 || v > 4 || (components == 1 && (h != 1 || v != 1))) return std::nullopt;
        horizontal = std::max(horizontal, h);
        for (int b = 0; b < h * v; ++b) {
            if (grid.Blocks == 10) return std::nullopt;
            grid.BlockComponent[grid.Blocks++] = c;
        }
    }
    const int imcu = ImcuRows(layout);
    grid.McusPerRow = (layout.Width + 8 * horizontal - 1) / (8 * horizontal);
    grid.McuRows = (layout.Height + imcu - 1) / imcu;
    return grid;
}

// Each component's DC and AC codes; only the tables the scan uses are built.
struct ScanCodes {
    std::unique_ptr<std::array<Codes, 8>> Tables = std::make_unique<std::array<Codes, 8>>();
    const Codes* Dc[4] = {};
    const Codes* Ac[4] = {};
};

bool BuildCodes(const JpegScanLayout& layout, ScanCodes& codes) {
    const int components = layout.Components;
    std::array<Codes, 8>& tables = *codes.Tables;
    for (int c = 0; c < components; ++c) {
        const int d = layout.DcTable[c], a = layout.AcTable[c];
        if (d < 0 || d > 3 || a < 0 || a > 3) return false;
        codes.Dc[c] = &tables[d];
        codes.Ac[c] = &tables[4 + a];
    }
    for (int t = 0; t < 4; ++t) {
        bool dcUsed = false, acUsed = false;
        for (int c = 0; c < components; ++c) {
            dcUsed = dcUsed || layout.DcTable[c] == t;
            acUsed = acUsed || layout.AcTable[c] == t;
        }
        if ((dcUsed && !tables[t].Build(layout.Dc[t], false)) || (acUsed && !tables[4 + t].Build(layout.Ac[t], true)))
            return false;
    }
    // The made-up row ends every block with an end of block.
    for (int c = 0; c < components; ++c) {
        std::uint32_t code = 0;
        if (codes.Ac[c]->CodeOf(0x00, code) == 0) return false;
    }
    return true;
}

// The made-up row: each block a DC difference and an end of block, the
// differences of a component adding up to its prediction where the walk
// is. False when the tables cannot code it.
bool PutMadeUpRow(BitWriter& out, const McuGrid& grid, const ScanCodes& codes, int components,
                  const std::int64_t (&prediction)[4]) {
    std::uint32_t endCode[4] = {};
    int endLength[4] = {};
    int left[4] = {};
    for (int c = 0; c < components; ++c) {
        endLength[c] = codes.Ac[c]->CodeOf(0x00, endCode[c]);
        if (endLength[c] == 0) return false;
        if (prediction[c] > kMaxPrediction || prediction[c] < -kMaxPrediction) return false;
        left[c] = static_cast<int>(prediction[c]);
    }
    for (std::int64_t mcu = 0; mcu < grid.McusPerRow; ++mcu) {
        for (int b = 0; b < grid.Blocks; ++b) {
            const int c = grid.BlockComponent[b];
            const Codes& dc = *codes.Dc[c];
            // The biggest step towards what is left that the table can code.
            int size = Category(left[c]);
            while (size > 0 && !dc.Has(size))
                --size;
            int value = 0;
            if (size > 0) {
                const int most = (1 << size) - 1;
                value = left[c] < 0 ? -std::min(-left[c], most) : std::min(left[c], most);
            } else if (!dc.Has(0)) {
                return false;
            }
            left[c] -= value;
            std::uint32_t code = 0;
            const int length = dc.CodeOf(size, code);
            if (length == 0) return false;
            out.Put(code, length);
            if (size > 0) out.Put(static_cast<std::uint32_t>(value < 0 ? value + (1 << size) - 1 : value), size);
            out.Put(endCode[c], endLength[c]);
        }
    }
    for (int c = 0; c < components; ++c)
        if (left[c] != 0) return false;
    return true;
}

// Walks one block from bit `at`: its DC difference into `prediction`, its
// AC codes passed over. False on a code the tables do not hold.
[[gnu::always_inline]] inline bool WalkBlock(BitReader in, std::uint64_t& at, const Codes& dc, const Codes& ac,
                                             std::int64_t& prediction) {
    std::uint64_t bits = in.At(at);
    int length, size;
    if (const std::uint32_t entry = dc.Look(bits); entry != 0) {
        length = static_cast<int>(entry & 63);
        size = static_cast<int>((entry >> 6) & 255);
    } else {
        length = dc.Decode(bits, size);
        if (length == 0) return false;
    }
    if (size > 11) return false;
    if (size != 0) {
        int value = static_cast<int>((bits << length) >> (64 - size));
        if (value < (1 << (size - 1))) value -= (1 << size) - 1;
        prediction += value;
    }
    at += static_cast<std::uint64_t>(length + size);
    for (int k = 1; k < 64;) {
        bits = in.At(at);
        const std::uint32_t entry = ac.Look(bits);
        const int passed = static_cast<int>((entry >> 6) & 255);
        // Taken whole unless the block would end inside the entry (the codes
        // after that belong to the next block).
        if (entry != 0 && (k + passed < 64 || (k + passed == 64 && (entry & Codes::kEndOfBlock) == 0))) {
            at += entry & 63;
            k += passed;
            if ((entry & Codes::kEndOfBlock) != 0) break;
            continue;
        }
        int symbol = 0;
        const int codeLength = ac.Decode(bits, symbol);
        if (codeLength == 0) return false;
        const int run = symbol >> 4, bitsOfValue = symbol & 15;
        at += static_cast<std::uint64_t>(codeLength + bitsOfValue);
        if (bitsOfValue == 0) {
            if (run != 15) break;
            k += 16;
        } else {
            k += run + 1;
        }
    }
    return true;
}

// Reads the header before the scan's data into `header`, to be copied with
// its height changed: returns where the height field is, 0 when it cannot
// be read or does not hold the layout's height.
std::size_t ReadHeader(const JpegScanLayout& layout, const ReadAt& read, std::vector<std::uint8_t>& header) {
    header.resize(static_cast<std::size_t>(layout.DataOffset));
    if (header.size() > (std::size_t{1} << 24) ||
        read(header.data(), header.size(), 0) != static_cast<std::int64_t>(header.size()))
        return 0;
    const std::size_t heightAt = HeightField(header);
    if (heightAt == 0 || (header[heightAt] << 8 | header[heightAt + 1]) != layout.Height) return 0;
    return heightAt;
}

// Ends the made-up file with the original's codes up to bit `end`, the last
// code's: past it only the padding of its byte may follow, then the end of
// the image. A file with more before its end marker is one whose leftover
// bytes libjpeg may or may not have read ahead, as its own reading goes, and
// is left to libjpeg (nothing is made up).
std::vector<std::uint8_t> EndAtLastCode(const ScanData& data, std::uint64_t end, BitWriter& out, std::uint64_t copied) {
    if (!data.EndedInEndOfImage() || data.Size() != (end + 7) / 8) return {};
    CopyBits(out, data.Bytes(), copied, end);
    out.Finish();
    out.Out().push_back(0xFF);
    out.Out().push_back(0xD9);
    return std::move(out.Out());
}

}  // namespace

std::vector<std::uint8_t> WalkToImcuRow(const JpegScanLayout& layout, const ReadAt& read, std::uint64_t fileSize,
                                        int imcuRow, const std::atomic<bool>* cancel) {
    const std::optional<McuGrid> grid = GridOf(layout);
    if (!grid || imcuRow < 1 || imcuRow >= grid->McuRows) return {};
    ScanCodes codes;
    if (!BuildCodes(layout, codes)) return {};
    const int components = layout.Components;
    const int imcu = ImcuRows(layout);

    std::vector<std::uint8_t> header;
    const std::size_t heightAt = ReadHeader(layout, read, header);
    if (heightAt == 0) return {};

    // The walk over every block of the scan: above the row only to get there,
    // from the row on to find where the data ends. The original's last byte
    // is padded to a whole byte, and so is the made-up file's, which does not
    // begin its copy where a byte of the original begins: the original's
    // padding copied along could fill a byte of the made-up file on its own,
    // which libjpeg takes for bytes left over before the end marker (damage
    // the original does not have). So the copy ends with the last code. Most
    // of the file is the rest of the original, after the made-up row.
    ScanData data(read, layout.DataOffset);
    if (!data.Fill(0, kChunk)) return {};
    std::uint64_t at = 0;  // bit position in data.Bytes()
    std::int64_t prediction[4] = {};
    std::optional<BitWriter> out;
    std::uint64_t copied = 0;  // bits of data.Bytes() in `out` already
    // Reads on from bit `from` (a byte's first), what is copied so far going
    // out first. (`at` is left to the walk, so that it stays in a register.)
    const auto readOn = [&](std::uint64_t from) {
        if (out) CopyBits(*out, data.Bytes(), copied, from);
        copied = copied > from ? copied - from : 0;
        return data.Fill(from >> 3, kChunk);
    };
    for (int row = 0; row < grid->McuRows; ++row) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return {};
        if (row == imcuRow) {
            if (at > std::uint64_t{data.Size()} * 8) return {};
            const std::uint64_t rest = fileSize > data.FileOffset() ? fileSize - data.FileOffset() : 0;
            out.emplace(std::move(header), static_cast<std::size_t>(rest) + (data.Size() - (at >> 3)));
            const std::size_t newHeight =
                static_cast<std::size_t>(layout.Height) - static_cast<std::size_t>(imcuRow - 1) * imcu;
            out->Out()[heightAt] = static_cast<std::uint8_t>(newHeight >> 8);
            out->Out()[heightAt + 1] = static_cast<std::uint8_t>(newHeight);
            if (!PutMadeUpRow(*out, *grid, codes, components, prediction)) return {};
            copied = at;
        }
        for (std::int64_t mcu = 0; mcu < grid->McusPerRow; ++mcu) {
            if ((at >> 3) + kMcuBytes > data.Size()) {
                if (data.Ended()) {
                    if (at > std::uint64_t{data.Size()} * 8) return {};  // the data ended before the last row
                } else {
                    if (!readOn(at & ~std::uint64_t{7})) return {};
                    at &= 7;
                }
            }
            const BitReader in(data.Bytes());
            for (int b = 0; b < grid->Blocks; ++b) {
                const int c = grid->BlockComponent[b];
                if (!WalkBlock(in, at, *codes.Dc[c], *codes.Ac[c], prediction[c])) return {};
            }
        }
    }
    if (!out || at > std::uint64_t{data.Size()} * 8) return {};
    while (!data.Ended()) {
        if (!readOn(at & ~std::uint64_t{7})) return {};
        at &= 7;
    }
    return EndAtLastCode(data, at, *out, copied);
}

}  // namespace siatkomir::picture
