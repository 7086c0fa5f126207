#include "platform/kit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/kit_archive.h"

namespace {

std::string FileNameOf(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// The resource layer's messages, when the game leaves the log on: UTF-8 on standard error.
void LogToStderr(void*, const char* text) {
    std::string line = ShiftJisToUtf8(text, std::strlen(text));
    std::fputs(line.c_str(), stderr);
}

int ClampColorPart(int value) { return std::clamp(value, 0, 255); }

}  // namespace

Kit::Kit(const KitOptions& options)
    : options_(options),
      backBuffer_(static_cast<size_t>(ScreenWidth) * ScreenHeight, 0xFF000000u),
      drawLog_(std::make_unique<DrawLog>()) {
    files_.log = LogToStderr;
}

Kit::~Kit() { EndKit(); }

int Kit::SetWindowTitle(const char* title) {
    if (!title) return -1;
    deviceSettings_.titleUtf8 = ShiftJisToUtf8(title, std::strlen(title));
    return 0;
}

int Kit::SetArchiveExtension(const char* extension) { return ::SetArchiveExtension(files_, extension); }

int Kit::SetLogOutput(int enabled) {
    logEnabled_ = enabled != 0;
    files_.log = logEnabled_ ? LogToStderr : nullptr;
    return 0;
}

int Kit::ChangeWindowMode(int windowed) {
    deviceSettings_.windowed = windowed != 0;
    return 0;
}

int Kit::InitKit() {
    if (started_) return 0;
    device_ = options_.headless ? MakeHeadlessDevice() : MakeSdlDevice();
    deviceSettings_.singleInstance = !options_.headless;
    LoadKitResources();
    deviceSettings_.icon = &windowIcon_;
    deviceSettings_.player = options_.player;
    // Finding the face is the slowest step of start-up: it runs while the window opens and
    // the game loads its pictures.
    text_.OpenInBackground();
    if (!device_->Open(deviceSettings_)) {
        text_.Close();
        device_.reset();
        failed_ = true;
        return -1;
    }
    StartResourceFiles(files_);
    started_ = true;
    return 0;
}

void Kit::LoadKitResources() {
    KitArchive resources;
    std::vector<uint8_t> bytes;
    if (!resources.Open() || !resources.Read("ICON.PNG", bytes) || !DecodePng(bytes.data(), bytes.size(), windowIcon_))
        std::fprintf(stderr, "tumblerun: the program's own resources are damaged; the window has no icon\n");
}

int Kit::SetDrawTarget(int target) { return target == BackBufferTarget ? 0 : -1; }

int Kit::FlipScreen() {
    if (!started_ || closed_) return -1;
    if (device_->Present(backBuffer_.data()) != 0) {
        closed_ = true;
        return -1;
    }
    return 0;
}

int Kit::PumpMessages() {
    if (!started_ || closed_) return -1;
    int result = device_->Pump(liveKeys_);
    if (result != 0 || scripted_.closeThisPass) {
        closed_ = true;
        taps_.closedThisPass = true;
        return -1;
    }
    std::memcpy(keys_, scripted_.active ? scripted_.keys : liveKeys_, sizeof keys_);
    std::memcpy(taps_.keys, keys_, sizeof keys_);
    return 0;
}

int Kit::ClearScreen() {
    if (!started_) return -1;
    std::fill(backBuffer_.begin(), backBuffer_.end(), 0xFF000000u);
    return 0;
}

int Kit::IsKeyDown(int code) {
    if (code < 0 || code > 255) return -1;
    return keys_[code] ? 1 : 0;
}

int Kit::ReadKeyboard(uint8_t state[256]) {
    for (int i = 0; i < 256; ++i) state[i] = keys_[i] ? 1 : 0;
    return 0;
}

Color Kit::MakeColor(int red, int green, int blue) {
    return 0xFF000000u | static_cast<uint32_t>(ClampColorPart(red)) << 16 |
           static_cast<uint32_t>(ClampColorPart(green)) << 8 | static_cast<uint32_t>(ClampColorPart(blue));
}

int Kit::AddImage(LoadedImage image) {
    images_.push_back(std::move(image));
    return static_cast<int>(images_.size()) - 1;
}

const LoadedImage* Kit::FindImage(int handle) const {
    if (handle < 0 || static_cast<size_t>(handle) >= images_.size()) return nullptr;
    return &images_[static_cast<size_t>(handle)];
}

const char* Kit::ImageName(int handle) const {
    const LoadedImage* image = FindImage(handle);
    return image ? image->name.c_str() : nullptr;
}

std::shared_ptr<Image> LoadPicture(ResourceFiles& files, const char* path) {
    std::vector<uint8_t> bytes;
    auto picture = std::make_shared<Image>();
    if (!ReadWholeResource(files, path, bytes) || !DecodePng(bytes.data(), bytes.size(), *picture)) return nullptr;
    std::vector<char> maskPath = AlphaMaskPath(path);
    Image mask;
    if (!maskPath.empty() && ReadWholeResource(files, maskPath.data(), bytes) &&
        DecodePng(bytes.data(), bytes.size(), mask))
        ApplyAlphaMask(*picture, mask);
    return picture;
}

bool CutCells(const Image& picture, int count, int across, int cellWidth, int cellHeight, std::vector<CellRect>& cells) {
    cells.clear();
    for (int i = 0; i < count; ++i) {
        int left = (i % across) * cellWidth, top = (i / across) * cellHeight;
        if (left >= picture.width || top >= picture.height) {
            cells.clear();
            return false;
        }
        cells.push_back(CellRect{left, top, std::min(cellWidth, picture.width - left), std::min(cellHeight, picture.height - top)});
    }
    return true;
}

int Kit::LoadImage(const char* path, int) {
    if (!path) return -1;
    std::shared_ptr<Image> picture = LoadPicture(files_, path);
    if (!picture) return -1;
    LoadedImage image{FileNameOf(path), picture, 0, 0, picture->width, picture->height};
    return AddImage(std::move(image));
}

int Kit::LoadImageCells(const char* path, int count, int across, int down, int cellWidth, int cellHeight,
                        int* handles, int) {
    if (!handles || count <= 0) return -1;
    std::fill(handles, handles + count, -1);
    if (!path || across <= 0 || down <= 0 || cellWidth <= 0 || cellHeight <= 0) return -1;
    std::shared_ptr<Image> picture = LoadPicture(files_, path);
    if (!picture) return -1;
    std::vector<CellRect> cells;
    if (!CutCells(*picture, count, across, cellWidth, cellHeight, cells)) return -1;  // a cell past the picture fails the whole load
    std::string name = FileNameOf(path);
    for (int i = 0; i < count; ++i) {
        const CellRect& cell = cells[static_cast<size_t>(i)];
        handles[i] = AddImage(LoadedImage{name + "#" + std::to_string(i), picture, cell.left, cell.top, cell.width, cell.height});
    }
    return 0;
}

void Kit::RecordDraw(const DrawRecord& record) {
    DrawLog& log = *drawLog_;
    if (log.count == DrawLogCapacity) {
        log.overflowed = true;
        return;
    }
    log.records[log.count++] = record;
}

void Kit::RecordText(const DrawRecord& record, const char* sjis, size_t length) {
    DrawLog& log = *drawLog_;
    size_t room = DrawLogTextCapacity - log.textUsed;
    if (log.count == DrawLogCapacity || room < length * 3) {
        log.overflowed = true;
        return;
    }
    DrawRecord& entry = log.records[log.count++];
    entry = record;
    entry.textOffset = log.textUsed;
    entry.textLength = static_cast<uint32_t>(ShiftJisToUtf8(sjis, length, log.text + log.textUsed, room));
    log.textUsed += entry.textLength;
}

int Kit::DrawImage(int x, int y, int handle, int transparent) {
    RecordDraw({.kind = DrawKind::Image, .handle = handle, .x = x, .y = y, .scale = 1.0});
    const LoadedImage* image = FindImage(handle);
    if (!image || !started_) return -1;
    BlitImage(Surface{backBuffer_.data(), ScreenWidth, ScreenHeight},
              ImageView{image->picture.get(), image->left, image->top, image->width, image->height}, x, y,
              transparent != 0);
    return 0;
}

int Kit::DrawScaled(double centreX, double centreY, double scale, int handle) {
    const LoadedImage* image = FindImage(handle);
    if (!image || !started_) return -1;
    BlitImageScaled(Surface{backBuffer_.data(), ScreenWidth, ScreenHeight},
                    ImageView{image->picture.get(), image->left, image->top, image->width, image->height}, centreX,
                    centreY, scale, true, false);
    return 0;
}

int Kit::DrawImageRotated(int x, int y, double scale, double angle, int handle, int transparent, int mirror) {
    RecordDraw({.kind = DrawKind::Rotated, .handle = handle, .x = x, .y = y, .scale = scale});
    // The game never turns or mirrors a picture; those are refused rather than drawn wrongly.
    if (angle != 0.0 || mirror != 0 || transparent == 0) return -1;
    return DrawScaled(x, y, scale, handle);
}

int Kit::DrawImageRotatedF(float x, float y, double scale, double angle, int handle, int transparent, int mirror) {
    RecordDraw({.kind = DrawKind::RotatedF, .handle = handle, .fx = x, .fy = y, .scale = scale});
    if (angle != 0.0 || mirror != 0 || transparent == 0) return -1;
    return DrawScaled(x, y, scale, handle);
}

int Kit::DrawRectangle(int x1, int y1, int x2, int y2, Color color, int fill) {
    RecordDraw({.kind = DrawKind::Rectangle, .handle = -1, .x = x1, .y = y1, .x2 = x2, .y2 = y2, .color = color, .fill = fill});
    if (!started_) return -1;
    FillRectangle(Surface{backBuffer_.data(), ScreenWidth, ScreenHeight}, x1, y1, x2, y2, color, fill != 0);
    return 0;
}

int Kit::DrawTextFormat(int x, int y, Color color, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int result = DrawTextFormatV(x, y, color, format, arguments);
    va_end(arguments);
    return result;
}

int Kit::DrawTextFormatV(int x, int y, Color color, const char* format, va_list arguments) {
    if (!format) return -1;
    char text[TextBufferLimit];
    int length = std::vsnprintf(text, sizeof text, format, arguments);
    if (length < 0 || length >= TextBufferLimit) return -1;
    // Converted straight into the draw log: a frame's text draws allocate nothing.
    RecordText({.kind = DrawKind::Text, .handle = -1, .x = x, .y = y, .color = color}, text, static_cast<size_t>(length));
    if (!started_) return -1;
    text_.Draw(Surface{backBuffer_.data(), ScreenWidth, ScreenHeight}, x, y, color, text, static_cast<size_t>(length));
    return 0;
}

int Kit::LoadSound(const char* path, int copies, int) {
    if (!path || !started_ || copies <= 0) return -1;
    std::vector<uint8_t> bytes;
    if (!ReadWholeResource(files_, path, bytes)) return -1;
    int id = device_->LoadSound(bytes.data(), bytes.size(), copies);
    if (id < 0) return -1;
    sounds_.push_back(LoadedSound{id});
    return static_cast<int>(sounds_.size()) - 1;
}

int Kit::PlaySound(int handle, int playType, int) {
    if (handle < 0 || static_cast<size_t>(handle) >= sounds_.size() || !started_) return -1;
    device_->PlaySound(sounds_[static_cast<size_t>(handle)].deviceId, playType == PlayLooping);
    return 0;
}

int Kit::StopSound(int handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= sounds_.size() || !started_) return -1;
    device_->StopSound(sounds_[static_cast<size_t>(handle)].deviceId);
    return 0;
}

int Kit::EndKit() {
    if (!started_) return 0;
    text_.Close();
    sounds_.clear();
    device_->Close();
    device_.reset();
    EndResourceFiles(files_);
    started_ = false;
    closed_ = true;
    return 0;
}

int64_t Kit::Time() {
    int64_t now = scripted_.active ? scripted_.clock : static_cast<int64_t>(std::time(nullptr));
    taps_.clockRead = true;
    taps_.clockValue = now;
    return now;
}

void Kit::BeginPass() {
    drawLog_->count = 0;
    drawLog_->textUsed = 0;
    drawLog_->overflowed = false;
    taps_.closedThisPass = false;
    taps_.clockRead = false;
}
