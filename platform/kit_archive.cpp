/*
 * Decodes the compressed block built into the program into a heap buffer and reads members from it
 * as an archive; a non-null image_ marks it open.
 */
#include "platform/kit_archive.h"

#include <new>

extern const uint8_t KitArchiveBlock[];
extern const size_t KitArchiveBlockSize;

bool KitArchive::Open() {
    if (image_) return true;
    // The first pass, without a buffer, only yields the size to allocate.
    int64_t size = LzDecode(KitArchiveBlock, KitArchiveBlockSize, nullptr);
    if (size <= 0) return false;
    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!image || LzDecode(KitArchiveBlock, KitArchiveBlockSize, image.get()) != size) return false;
    if (OpenMemoryArchive(state_, image.get(), static_cast<size_t>(size), nullptr) != 0) return false;
    // Moving the pointer leaves the buffer at the address the archive was opened on.
    image_ = std::move(image);
    return true;
}

bool KitArchive::Read(const char* path, std::vector<uint8_t>& out) const {
    FileRecord record;
    if (!image_ || !FindFileRecord(state_, path, record)) return false;
    return ReadImageMember(state_, record, out) == ImageMemberRead::Ok;
}

void KitArchive::Close() {
    if (!image_) return;
    // Must precede the reset, as closing scrambles the image's bytes again.
    CloseArchive(state_);
    image_.reset();
}
