// JPEG encoding and decoding over libjpeg-turbo.
//
// libjpeg reports a fatal error by calling error_exit, which must not return. Ours jumps back
// with longjmp to the setjmp of the function that called into libjpeg. Only libjpeg's own C
// frames and our callbacks (which hold no objects with destructors at that point) lie between
// the two, so no destructor is skipped; the C++ objects of the calling function were all made
// before its setjmp.
#include "core/common/Jpeg.h"

#include "core/common/FileUtil.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <exception>
#include <new>

#include <jpeglib.h>

#include <jerror.h>

namespace melodrift {
namespace {

// A decoded picture larger than this (about 400 MB of pixels) is refused, not allocated.
constexpr std::uint64_t cMaxDecodedPixels = std::uint64_t{1} << 27;
constexpr std::size_t cFirstOutputBytes = std::size_t{64} * 1024;
constexpr int cRowsPerWrite = 16;

struct TErrorManager
{
    jpeg_error_mgr Pub{};
    std::jmp_buf Jump{};
};

[[noreturn]] void ErrorExit(j_common_ptr AInfo)
{
    auto* manager = reinterpret_cast<TErrorManager*>(AInfo->err);
    std::longjmp(manager->Jump, 1);
}

// Warnings (corrupt data that libjpeg works around) are counted, not printed to stderr. Data
// that ends before the picture does is an error, and so is a scan cut short by a marker:
// libjpeg would pad either with grey and succeed.
void EmitMessage(j_common_ptr AInfo, int AMsgLevel)
{
    if (AMsgLevel >= 0)
        return;
    ++AInfo->err->num_warnings;
    if (AInfo->err->msg_code == JWRN_JPEG_EOF || AInfo->err->msg_code == JWRN_HIT_MARKER)
        ErrorExit(AInfo);
}

void OutputMessage(j_common_ptr) {}

[[noreturn]] void OutOfMemory(j_compress_ptr AInfo)
{
    AInfo->err->msg_code = JERR_OUT_OF_MEMORY;
    ErrorExit(reinterpret_cast<j_common_ptr>(AInfo));
}

void InitErrorManager(TErrorManager& AManager)
{
    jpeg_std_error(&AManager.Pub);
    AManager.Pub.error_exit = ErrorExit;
    AManager.Pub.emit_message = EmitMessage;
    AManager.Pub.output_message = OutputMessage;
}

// Compressed bytes go into a std::vector that doubles when full.
struct TVectorDestination
{
    jpeg_destination_mgr Pub{};
    std::vector<std::uint8_t>* Out = nullptr;
};

bool GrowTo(std::vector<std::uint8_t>& AOut, std::size_t ASize)
{
    try {
        AOut.resize(ASize);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void InitDestination(j_compress_ptr AInfo)
{
    auto* dest = reinterpret_cast<TVectorDestination*>(AInfo->dest);
    const std::size_t size = std::max(dest->Out->capacity(), cFirstOutputBytes);
    if (!GrowTo(*dest->Out, size))
        OutOfMemory(AInfo);
    dest->Pub.next_output_byte = dest->Out->data();
    dest->Pub.free_in_buffer = dest->Out->size();
}

boolean EmptyOutputBuffer(j_compress_ptr AInfo)
{
    auto* dest = reinterpret_cast<TVectorDestination*>(AInfo->dest);
    const std::size_t used = dest->Out->size();
    if (!GrowTo(*dest->Out, used * 2))
        OutOfMemory(AInfo);
    dest->Pub.next_output_byte = dest->Out->data() + used;
    dest->Pub.free_in_buffer = dest->Out->size() - used;
    return TRUE;
}

void TermDestination(j_compress_ptr AInfo)
{
    auto* dest = reinterpret_cast<TVectorDestination*>(AInfo->dest);
    dest->Out->resize(dest->Out->size() - dest->Pub.free_in_buffer);
}

} // namespace

struct TJpegEncoder::TState
{
    jpeg_compress_struct Info{};
    TErrorManager Error;
    TVectorDestination Dest;
    bool Ready = false;
};

TJpegEncoder::TJpegEncoder() : FState(std::make_unique<TState>())
{
    TState& state = *FState;
    InitErrorManager(state.Error);
    state.Info.err = &state.Error.Pub;
    if (setjmp(state.Error.Jump) != 0)
        return; // out of memory while creating: every Encode fails
    jpeg_create_compress(&state.Info);
    state.Dest.Pub.init_destination = InitDestination;
    state.Dest.Pub.empty_output_buffer = EmptyOutputBuffer;
    state.Dest.Pub.term_destination = TermDestination;
    state.Info.dest = &state.Dest.Pub;
    state.Ready = true;
}

TJpegEncoder::~TJpegEncoder()
{
    if (FState->Ready)
        jpeg_destroy_compress(&FState->Info);
}

bool TJpegEncoder::Encode(const TImage& AImage, std::vector<std::uint8_t>& AOut)
{
    AOut.clear();
    TState& state = *FState;
    if (!state.Ready || AImage.Empty() || AImage.Width() > JPEG_MAX_DIMENSION ||
        AImage.Height() > JPEG_MAX_DIMENSION)
        return false;
    jpeg_compress_struct& info = state.Info;
    state.Dest.Out = &AOut;
    if (setjmp(state.Error.Jump) != 0) {
        jpeg_abort_compress(&info);
        AOut.clear();
        return false;
    }
    info.image_width = static_cast<JDIMENSION>(AImage.Width());
    info.image_height = static_cast<JDIMENSION>(AImage.Height());
    info.input_components = TImage::cBytesPerPixel;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // Baseline: sequential Huffman coding with 8-bit quantisation tables, not progressive.
    jpeg_set_quality(&info, cQuality, TRUE);
    // Full colour resolution (4:4:4): the pictures are small already, and halving their
    // colour in both directions, libjpeg's default, costs more than the file size it saves.
    for (int i = 0; i < info.num_components; ++i) {
        info.comp_info[i].h_samp_factor = 1;
        info.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    JSAMPROW rows[cRowsPerWrite];
    while (info.next_scanline < info.image_height) {
        int count = 0;
        for (;
             count < cRowsPerWrite && info.next_scanline + static_cast<JDIMENSION>(count) < info.image_height;
             ++count)
            rows[count] = const_cast<JSAMPROW>(AImage.Row(static_cast<int>(info.next_scanline) + count));
        jpeg_write_scanlines(&info, rows, static_cast<JDIMENSION>(count));
    }
    jpeg_finish_compress(&info);
    return true;
}

int TJpegEncoder::WriteFile(const TImage& AImage, const std::string& AFileName)
{
    if (!Encode(AImage, FBuffer))
        return EINVAL;
    TAtomicFile file(AFileName);
    if (file.Error() != 0)
        return file.Error();
    if (!file.Write(FBuffer.data(), FBuffer.size())) {
        const int error = file.Error();
        file.Discard();
        return error != 0 ? error : EIO;
    }
    return file.Commit(true);
}

bool EncodeJpeg(const TImage& AImage, std::vector<std::uint8_t>& AOut)
{
    TJpegEncoder encoder;
    return encoder.Encode(AImage, AOut);
}

int WriteJpegFile(const TImage& AImage, const std::string& AFileName)
{
    TJpegEncoder encoder;
    return encoder.WriteFile(AImage, AFileName);
}

namespace {

// The part of DecodeJpeg that runs under setjmp; AInfo is created and destroyed by the caller.
bool DecodeInto(jpeg_decompress_struct& AInfo, TErrorManager& AError, const std::uint8_t* AData,
                std::size_t ASize, TImage& AInto, int AScaleDenom, std::size_t AMemoryLimit)
{
    if (setjmp(AError.Jump) != 0)
        return false;
    // Past the limit libjpeg would need a backing store, which it has none of: the decode fails
    // instead of allocating.
    AInfo.mem->max_memory_to_use = static_cast<long>(std::min<std::size_t>(AMemoryLimit, LONG_MAX));
    jpeg_mem_src(&AInfo, AData, static_cast<unsigned long>(ASize));
    if (jpeg_read_header(&AInfo, TRUE) != JPEG_HEADER_OK)
        return false;
    if (AInfo.jpeg_color_space == JCS_CMYK || AInfo.jpeg_color_space == JCS_YCCK)
        return false;
    AInfo.out_color_space = JCS_RGB;
    AInfo.scale_num = 1;
    AInfo.scale_denom = static_cast<unsigned int>(AScaleDenom);
    jpeg_calc_output_dimensions(&AInfo);
    const std::uint64_t pixels = std::uint64_t{AInfo.output_width} * AInfo.output_height;
    if (pixels == 0 || pixels > cMaxDecodedPixels || AInfo.output_components != TImage::cBytesPerPixel)
        return false;
    try {
        AInto.Resize(static_cast<int>(AInfo.output_width), static_cast<int>(AInfo.output_height));
    } catch (const std::bad_alloc&) {
        return false;
    }
    jpeg_start_decompress(&AInfo);
    while (AInfo.output_scanline < AInfo.output_height) {
        JSAMPROW row = AInto.Row(static_cast<int>(AInfo.output_scanline));
        if (jpeg_read_scanlines(&AInfo, &row, 1) != 1)
            return false;
    }
    jpeg_finish_decompress(&AInfo);
    return true;
}

} // namespace

bool DecodeJpeg(const std::uint8_t* AData, std::size_t ASize, TImage& AInto, int AScaleDenom,
                std::size_t AMemoryLimit)
{
    AInto.Clear();
    if (AData == nullptr || ASize < 4 ||
        (AScaleDenom != 1 && AScaleDenom != 2 && AScaleDenom != 4 && AScaleDenom != 8))
        return false;
    TErrorManager error;
    InitErrorManager(error);
    jpeg_decompress_struct info{};
    info.err = &error.Pub;
    if (setjmp(error.Jump) != 0)
        return false; // jpeg_create_decompress ran out of memory
    jpeg_create_decompress(&info);
    const bool ok = DecodeInto(info, error, AData, ASize, AInto, AScaleDenom, AMemoryLimit);
    jpeg_destroy_decompress(&info);
    if (!ok)
        AInto.Clear();
    return ok;
}

} // namespace melodrift
