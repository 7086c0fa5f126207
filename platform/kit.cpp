/*
 * Keeps everything behind the game's handles in one KitState: settings, device, back buffer,
 * loaded pictures and sounds, and the resource files they come from. InitKit picks a device, opens
 * it with the settings gathered so far and starts the resource layer; EndKit undoes this. In a
 * pass the driver calls BeginPass, PumpMessages fixes one key snapshot, and the drawing calls
 * first record what was asked and then paint the back buffer that FlipScreen presents. A replay
 * steers the same path through ScriptedInput, and InputTaps holds what the game read. Loads turn
 * files into entries whose index is the handle, and the first failed load is told to the player.
 */
#include "platform/kit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/kit_driver.h"
#include "platform/text.h"
#include "platform/window_icon.h"

namespace {

// Remembers the place after each separator, so the last one wins: "data/dat/a.png" gives "a.png".
// A path without separators comes back whole, and one ending in a separator gives an empty name.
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

// Out-of-range parts are held at the nearest end, so they cannot spill into a neighbouring
// colour's bits in MakeColor.
int ClampColorPart(int value) { return std::clamp(value, 0, 255); }

// An archive's name as the player would type it from the game's folder: the search opens
// candidates by their absolute names.
std::string FromWorkingFolder(const std::string& name) {
    char folder[256];
    // Without a known working folder the full name is still a correct answer, only longer.
    if (GetCurrentDir(folder) != 0) return name;
    const size_t length = std::strlen(folder);
    if (length == 0 || name.compare(0, length, folder) != 0) return name;
    // A root folder already ends in its separator, so nothing more is skipped: with "/" the name
    // "/a.dat" becomes "a.dat".
    if (folder[length - 1] == '/' || folder[length - 1] == '\\') return name.substr(length);
    // The character after the prefix must be a separator. With "/games/run", "/games/run/a.dat"
    // becomes "a.dat", but "/games/run2/a.dat" only shares its first letters and stays whole.
    if (name.size() > length && (name[length] == '/' || name[length] == '\\')) return name.substr(length + 1);
    return name;
}

std::string WorkingFolder() {
    char folder[256];
    return GetCurrentDir(folder) == 0 ? folder : "the game's folder";
}

// Why the resource layer could not read a file, as the end of "cannot load PATH: ...". Every
// text says either "not found" or "damaged: ...", so a player can tell a missing folder from a
// broken download.
std::string DescribeFailure(const ResourceFailure& failure, const std::string& extension, const std::string& folder) {
    // Shortened once for all the cases that name an archive; the ones that name none ignore it.
    const std::string archive = FromWorkingFolder(failure.archive);
    switch (failure.fault) {
        // A failed read with no fault recorded is told as a file not found.
        case ResourceFault::None:
        case ResourceFault::NotFound:
            return "not found in " + (folder.empty() ? WorkingFolder() : folder) + " (neither as a file nor in a ." +
                   (extension.empty() ? std::string(DefaultArchiveExtension) : extension) + " archive)";
        case ResourceFault::ArchiveDamaged:
            return archive + " is damaged: " + DescribeArchiveRefusal(failure.why);
        case ResourceFault::NotInArchive:
            return "not found in the archive " + archive + " (it has no " + failure.member + ")";
        case ResourceFault::MemberDamaged:
            return archive + " is damaged: its copy of " + failure.member + " cannot be read or decoded";
        case ResourceFault::Empty:
            // An empty archive name means the file was read loose from the folder, so there is no
            // archive to blame.
            return failure.archive.empty() ? "damaged: the file is empty"
                                           : archive + " is damaged: its copy of " + failure.member + " is empty";
        case ResourceFault::Unreadable:
            return "damaged: the system would not let it be read whole";
    }
    return "damaged";
}

}  // namespace

// What an image handle stands for. A whole picture is stored as a single cell covering all of it,
// so drawing needs no separate case.
struct LoadedImage {
    std::string name;                // file name without folders, "#n" for a cell, for the trace
    std::shared_ptr<Image> picture;  // cells share their picture's pixels
    int left = 0, top = 0, width = 0, height = 0;  // the cell's rectangle in the picture
};

struct LoadedSound {
    // The device's own number for the sound. The game's handle is the index in sounds_, and the
    // two need not be equal.
    int deviceId = -1;
    // The file the device is still fetching (LoadSoundLater), read when it has come; empty
    // once read, or when it was read at once.
    std::string awaitedPath;
};

// Everything a kit holds; the game sees none of it.
struct KitState {
    explicit KitState(const KitOptions& options)
        : options_(options),
          backBuffer_(static_cast<size_t>(ScreenWidth) * ScreenHeight, 0xFF000000u),
          drawLog_(std::make_unique<DrawLog>()) {
        // Matches logEnabled_, which starts true; SetLogOutput changes both together.
        files_.log = LogToStderr;
    }

    int AddImage(LoadedImage image);
    const LoadedImage* FindImage(int handle) const;
    void RecordDraw(const DrawRecord& record);
    void RecordText(const DrawRecord& record, const char* sjis, size_t length);
    int DrawScaled(double centreX, double centreY, double scale, int handle);
    // Says why a load failed, the first time one does: the game goes on without the picture or
    // sound, and a black field alone tells a player nothing.
    void TellFailedLoad(const char* path, const std::string& reason);
    // `path` as the resource layer opens it: under the kit's folder when it has one.
    std::string InFolder(const char* path) const {
        // Absolute paths and paths with a drive letter stay as they are. The test for an empty
        // path comes before path[1] is read, so nothing past the terminator is touched. With
        // folder "run", "data/a.png" becomes "run/data/a.png".
        if (options_.folder.empty() || path[0] == '/' || path[0] == '\\' || (path[0] != 0 && path[1] == ':'))
            return path;
        return options_.folder + "/" + path;
    }
    std::shared_ptr<Image> LoadPictureTelling(const char* path) {
        bool undecodable = false;
        std::shared_ptr<Image> picture = LoadPicture(files_, InFolder(path).c_str(), &undecodable);
        // The two failures exclude each other: either the bytes were read and were no picture, or
        // the read itself failed and files_.lastFailure holds the reason.
        if (!picture && undecodable) TellFailedLoad(path, "damaged: it is no PNG picture this program can read");
        if (!picture && !undecodable) TellFailedRead(path);
        return picture;
    }
    // Call it straight after the failed read, since it reports whatever files_.lastFailure holds
    // at that moment.
    void TellFailedRead(const char* path) {
        TellFailedLoad(path, DescribeFailure(files_.lastFailure, files_.archives.extension, options_.folder));
    }
    // Reads the sounds whose files the device has fetched since the last pass, through the
    // resource layer as any other load; a file that did not come is told like one not found.
    void TakeArrivedSounds();

    KitOptions options_;
    DeviceSettings deviceSettings_;
    // Stays empty when the caller supplied the device, so resetting it never destroys an object
    // the kit does not own.
    std::unique_ptr<Device> ownedDevice_;
    Device* device_ = nullptr;  // ownedDevice_, or the caller's
    // True from a successful InitKit until EndKit. While it is true device_ is not null, which is
    // why the sound calls test it before using the device.
    bool started_ = false;
    bool failed_ = false;
    // Set when presenting fails, when the window or a replay closes, and by EndKit. From then on
    // FlipScreen and PumpMessages return −1.
    bool closed_ = false;
    bool logEnabled_ = true;
    bool toldFailedLoad_ = false;
    std::vector<uint32_t> backBuffer_;
    // Only ever appended to, so a handle keeps naming the same picture for the life of the kit.
    std::vector<LoadedImage> images_;
    std::vector<LoadedSound> sounds_;
    int awaitedSounds_ = 0;  // sounds_ the device is still fetching
    // The device writes here on every pump, even during a replay; keys_ is the snapshot the game
    // reads, taken from here or from the script.
    uint8_t liveKeys_[256] = {};
    uint8_t keys_[256] = {};
    ScriptedInput scripted_;
    InputTaps taps_;
    std::unique_ptr<DrawLog> drawLog_;
    TextRenderer text_;
    Image windowIcon_;
    ResourceFiles files_;
};

// The driver hooks' way in.
struct KitAccess {
    // Kit names this struct its friend, so the free driver functions reach the private state
    // without each being a friend themselves.
    static KitState& Of(Kit& kit) { return *kit.state_; }
    static const KitState& Of(const Kit& kit) { return *kit.state_; }
};

// Opens nothing yet: the device waits for InitKit, so the title, window mode and log can be set
// first.
Kit::Kit(const KitOptions& options) : state_(new KitState(options)) {}

Kit::~Kit() {
    // The device must be closed while the state it uses still exists. After an explicit EndKit
    // this call does nothing.
    EndKit();
    delete state_;
}

int Kit::SetWindowTitle(const char* title) {
    if (!title) return -1;
    state_->deviceSettings_.titleUtf8 = ShiftJisToUtf8(title, std::strlen(title));
    return 0;
}

// The leading :: picks the free function; without it the name would find this member.
int Kit::SetArchiveExtension(const char* extension) { return ::SetArchiveExtension(state_->files_, extension); }

int Kit::SetLogOutput(int enabled) {
    state_->logEnabled_ = enabled != 0;
    // A null callback silences the resource layer. TellFailedLoad writes to standard error by
    // itself and does not look at this setting.
    state_->files_.log = state_->logEnabled_ ? LogToStderr : nullptr;
    return 0;
}

int Kit::ChangeWindowMode(int windowed) {
    state_->deviceSettings_.windowed = windowed != 0;
    return 0;
}

int Kit::InitKit() {
    // A second call on a running kit succeeds and leaves the open device alone.
    if (state_->started_) return 0;
    // A device given by the caller wins over the headless option.
    if (state_->options_.device) {
        state_->device_ = state_->options_.device;
    } else {
        state_->ownedDevice_ = state_->options_.headless ? MakeHeadlessDevice() : MakeSystemDevice();
        state_->device_ = state_->ownedDevice_.get();
    }
    // Headless kits do not ask for the single-instance check, so several can run side by side.
    state_->deviceSettings_.singleInstance = !state_->options_.headless;
    LoadWindowIcon(state_->windowIcon_);
    // The device gets a pointer, not a copy: the icon is loaded before Open and lives as long as
    // the state.
    state_->deviceSettings_.icon = &state_->windowIcon_;
    state_->deviceSettings_.player = state_->options_.player;
    // Finding the face is the slowest step of start-up: it runs while the window opens and
    // the game loads its pictures.
    state_->text_.OpenInBackground();
    if (!state_->device_->Open(state_->deviceSettings_)) {
        // Undoes what was begun above, in particular the font search in the background. started_
        // stays false, so drawing to the buffer, sound and presenting are refused.
        state_->text_.Close();
        state_->ownedDevice_.reset();
        state_->device_ = nullptr;
        state_->failed_ = true;
        return -1;
    }
    StartResourceFiles(state_->files_);
    if (!state_->options_.folder.empty()) state_->files_.startDir.clear();  // nothing to restore
    // Set last, once the device and the resource files are both ready.
    state_->started_ = true;
    return 0;
}

void KitState::TellFailedLoad(const char* path, const std::string& reason) {
    if (toldFailedLoad_) return;
    // Never cleared, so a kit names one failed load in its whole life, even after EndKit and
    // another InitKit.
    toldFailedLoad_ = true;
    const std::string text = "cannot load " + std::string(path ? path : "(no name)") + ": " + reason +
                             ". The game goes on without the pictures and sounds it cannot load; only this first one is named.";
    std::fprintf(stderr, "tumblerun: %s\n", text.c_str());
    std::fflush(stderr);
    // A box or a page shows it as a sentence of its own.
    std::string sentence = text;
    // The text starts with "cannot", so its first byte is the letter to raise.
    sentence[0] = 'C';
    // Picture loads do not require a started kit, so there may be no device to show the message
    // yet.
    if (device_) device_->TellPlayer(sentence);
}

// Only checks the argument; drawing goes to the back buffer whether or not this was called.
int Kit::SetDrawTarget(int target) { return target == BackBufferTarget ? 0 : -1; }

int Kit::FlipScreen() {
    if (!state_->started_ || state_->closed_) return -1;
    if (state_->device_->Present(state_->backBuffer_.data()) != 0) {
        // A device that can no longer present is treated as a closed window, which also stops
        // PumpMessages.
        state_->closed_ = true;
        return -1;
    }
    return 0;
}

int Kit::PumpMessages() {
    if (!state_->started_ || state_->closed_) return -1;
    // Pumped even while a replay supplies the keys, so the window keeps handling its messages and
    // can still be closed.
    int result = state_->device_->Pump(state_->liveKeys_);
    if (result != 0 || state_->scripted_.closeThisPass) {
        state_->closed_ = true;
        // Tells a recorder that the pass ended in a close. The key copies below are skipped, so
        // the previous snapshot stays in place.
        state_->taps_.closedThisPass = true;
        return -1;
    }
    std::memcpy(state_->keys_, state_->scripted_.active ? state_->scripted_.keys : state_->liveKeys_, sizeof state_->keys_);
    // The taps copy what the game will see rather than the live keyboard, so recording during a
    // replay gets the replay's keys.
    std::memcpy(state_->taps_.keys, state_->keys_, sizeof state_->keys_);
    // The count spares the device a question on each pass when nothing is being fetched.
    if (state_->awaitedSounds_ > 0) state_->TakeArrivedSounds();
    return 0;
}

int Kit::ClearScreen() {
    if (!state_->started_) return -1;
    // Without painting the call still reports success, so the game gets the same answers either
    // way.
    if (state_->options_.paint) std::fill(state_->backBuffer_.begin(), state_->backBuffer_.end(), 0xFF000000u);
    return 0;
}

int Kit::IsKeyDown(int code) {
    if (code < 0 || code > 255) return -1;
    // Any nonzero byte counts as held, so the game sees exactly 0 or 1 whatever value the device
    // or script stored.
    return state_->keys_[code] ? 1 : 0;
}

int Kit::ReadKeyboard(uint8_t state[256]) {
    for (int i = 0; i < 256; ++i) state[i] = state_->keys_[i] ? 1 : 0;
    return 0;
}

Color Kit::MakeColor(int red, int green, int blue) {
    // Opaque alpha on top, then red, green and blue. MakeColor(300, 128, -5) clamps to 255, 128
    // and 0 and gives 0xFFFF8000.
    return 0xFF000000u | static_cast<uint32_t>(ClampColorPart(red)) << 16 |
           static_cast<uint32_t>(ClampColorPart(green)) << 8 | static_cast<uint32_t>(ClampColorPart(blue));
}

int KitState::AddImage(LoadedImage image) {
    // Growing the vector may move its entries, so a pointer from FindImage must not be kept across
    // a load.
    images_.push_back(std::move(image));
    return static_cast<int>(images_.size()) - 1;
}

const LoadedImage* KitState::FindImage(int handle) const {
    // The sign is tested before the cast, since −1 from a failed load would turn into a huge
    // index.
    if (handle < 0 || static_cast<size_t>(handle) >= images_.size()) return nullptr;
    return &images_[static_cast<size_t>(handle)];
}

std::shared_ptr<Image> LoadPicture(ResourceFiles& files, const char* path, bool* undecodable) {
    std::vector<uint8_t> bytes;
    auto picture = std::make_shared<Image>();
    // Cleared before the read, so false together with a null result means the file could not be
    // read.
    if (undecodable) *undecodable = false;
    if (!ReadWholeResource(files, path, bytes)) return nullptr;
    if (!DecodePng(bytes.data(), bytes.size(), *picture)) {
        if (undecodable) *undecodable = true;
        return nullptr;
    }
    std::vector<char> maskPath = AlphaMaskPath(path);
    Image mask;
    // The buffer is free for reuse because the picture is already decoded. A missing or
    // undecodable mask is no failure: the picture is returned without it.
    if (!maskPath.empty() && ReadWholeResource(files, maskPath.data(), bytes) &&
        DecodePng(bytes.data(), bytes.size(), mask))
        ApplyAlphaMask(*picture, mask);
    return picture;
}

// Needs across above zero, as it divides by it; LoadImageCells checks that first. A 100 x 50
// picture with 40 x 40 cells, three to a row: cell 2 starts at 80 and is 20 wide, cell 3 starts at
// (0, 40) and is 10 high, and cell 6 would start at 80 down, so a count of 7 fails.
bool CutCells(const Image& picture, int count, int across, int cellWidth, int cellHeight, std::vector<CellRect>& cells) {
    cells.clear();
    for (int i = 0; i < count; ++i) {
        int left = (i % across) * cellWidth, top = (i / across) * cellHeight;
        if (left >= picture.width || top >= picture.height) {
            // Drops the cells already cut, so a caller never sees part of a list.
            cells.clear();
            return false;
        }
        cells.push_back(CellRect{left, top, std::min(cellWidth, picture.width - left), std::min(cellHeight, picture.height - top)});
    }
    return true;
}

int Kit::LoadImage(const char* path, int) {
    if (!path) return -1;
    std::shared_ptr<Image> picture = state_->LoadPictureTelling(path);
    if (!picture) return -1;
    LoadedImage image{FileNameOf(path), picture, 0, 0, picture->width, picture->height};
    return state_->AddImage(std::move(image));
}

int Kit::LoadImageCells(const char* path, int count, int across, int down, int cellWidth, int cellHeight,
                        int* handles, int) {
    if (!handles || count <= 0) return -1;
    // Filled before the other checks, so each later failure leaves −1 in every slot. A null array
    // or a count of zero or less leaves nothing to fill.
    std::fill(handles, handles + count, -1);
    if (!path || across <= 0 || down <= 0 || cellWidth <= 0 || cellHeight <= 0) return -1;
    std::shared_ptr<Image> picture = state_->LoadPictureTelling(path);
    if (!picture) return -1;
    std::vector<CellRect> cells;
    // All the rectangles are worked out before the first AddImage, so a failed load takes no
    // handles.
    if (!CutCells(*picture, count, across, cellWidth, cellHeight, cells)) {  // a cell past the picture fails the whole load
        state_->TellFailedLoad(path, "damaged: the picture is " + std::to_string(picture->width) + " x " +
                                         std::to_string(picture->height) + ", too small for its cells");
        return -1;
    }
    std::string name = FileNameOf(path);
    for (int i = 0; i < count; ++i) {
        const CellRect& cell = cells[static_cast<size_t>(i)];
        // The cells get consecutive handles and names such as "a.png#0", and each one keeps the
        // shared pixels alive.
        handles[i] = state_->AddImage(LoadedImage{name + "#" + std::to_string(i), picture, cell.left, cell.top, cell.width, cell.height});
    }
    return 0;
}

void KitState::RecordDraw(const DrawRecord& record) {
    DrawLog& log = *drawLog_;
    if (log.count == DrawLogCapacity) {
        // A full log keeps its first 256 draws and drops the later ones; the flag tells a reader
        // that the record is incomplete.
        log.overflowed = true;
        return;
    }
    log.records[log.count++] = record;
}

void KitState::RecordText(const DrawRecord& record, const char* sjis, size_t length) {
    DrawLog& log = *drawLog_;
    size_t room = DrawLogTextCapacity - log.textUsed;
    // One Shift-JIS byte can become three UTF-8 bytes, as half-width katakana do, so the worst
    // case is reserved before converting. The longest text, 2047 bytes, asks for 6141; ten of
    // those use 61410 of 65536, and an eleventh is refused.
    if (log.count == DrawLogCapacity || room < length * 3) {
        log.overflowed = true;
        return;
    }
    DrawRecord& entry = log.records[log.count++];
    entry = record;
    // Set after the copy, which would otherwise overwrite the place and length with the caller's
    // zeros.
    entry.textOffset = log.textUsed;
    entry.textLength = static_cast<uint32_t>(ShiftJisToUtf8(sjis, length, log.text + log.textUsed, room));
    log.textUsed += entry.textLength;
}

int Kit::DrawImage(int x, int y, int handle, int transparent) {
    // Recorded before any check, so the trace shows what the game asked for even when the handle
    // is bad or the kit is not started.
    state_->RecordDraw({.kind = DrawKind::Image, .handle = handle, .x = x, .y = y, .scale = 1.0});
    const LoadedImage* image = state_->FindImage(handle);
    if (!image || !state_->started_) return -1;
    if (!state_->options_.paint) return 0;
    BlitImage(Surface{state_->backBuffer_.data(), ScreenWidth, ScreenHeight},
              ImageView{image->picture.get(), image->left, image->top, image->width, image->height}, x, y,
              transparent != 0);
    return 0;
}

// The shared end of both rotated draws. It records nothing, because each caller has already
// recorded its own kind.
int KitState::DrawScaled(double centreX, double centreY, double scale, int handle) {
    const LoadedImage* image = FindImage(handle);
    if (!image || !started_) return -1;
    if (!options_.paint) return 0;
    BlitImageScaled(Surface{backBuffer_.data(), ScreenWidth, ScreenHeight},
                    ImageView{image->picture.get(), image->left, image->top, image->width, image->height}, centreX,
                    centreY, scale, true, false);
    return 0;
}

int Kit::DrawImageRotated(int x, int y, double scale, double angle, int handle, int transparent, int mirror) {
    state_->RecordDraw({.kind = DrawKind::Rotated, .handle = handle, .x = x, .y = y, .scale = scale});
    // The game never turns or mirrors a picture; those are refused rather than drawn wrongly.
    if (angle != 0.0 || mirror != 0 || transparent == 0) return -1;
    return state_->DrawScaled(x, y, scale, handle);
}

int Kit::DrawImageRotatedF(float x, float y, double scale, double angle, int handle, int transparent, int mirror) {
    // Keeps the fractions in fx and fy, where the integer version fills x and y.
    state_->RecordDraw({.kind = DrawKind::RotatedF, .handle = handle, .fx = x, .fy = y, .scale = scale});
    // The same refusal as in DrawImageRotated, again after recording.
    if (angle != 0.0 || mirror != 0 || transparent == 0) return -1;
    return state_->DrawScaled(x, y, scale, handle);
}

int Kit::DrawRectangle(int x1, int y1, int x2, int y2, Color color, int fill) {
    state_->RecordDraw({.kind = DrawKind::Rectangle, .handle = -1, .x = x1, .y = y1, .x2 = x2, .y2 = y2, .color = color, .fill = fill});
    if (!state_->started_) return -1;
    if (!state_->options_.paint) return 0;
    FillRectangle(Surface{state_->backBuffer_.data(), ScreenWidth, ScreenHeight}, x1, y1, x2, y2, color, fill != 0);
    return 0;
}

int Kit::DrawTextFormat(int x, int y, Color color, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // Held in a variable so that va_end runs before the return.
    int result = DrawTextFormatV(x, y, color, format, arguments);
    va_end(arguments);
    return result;
}

int Kit::DrawTextFormatV(int x, int y, Color color, const char* format, va_list arguments) {
    if (!format) return -1;
    char text[TextBufferLimit];
    int length = std::vsnprintf(text, sizeof text, format, arguments);
    // vsnprintf returns the length the whole text would need, so a cut text shows up here: 2047
    // bytes fit beside the terminator, 2048 do not. A refused text is neither recorded nor drawn.
    if (length < 0 || length >= TextBufferLimit) return -1;
    // Converted straight into the draw log: a frame's text draws allocate nothing.
    state_->RecordText({.kind = DrawKind::Text, .handle = -1, .x = x, .y = y, .color = color}, text, static_cast<size_t>(length));
    if (!state_->started_) return -1;
    if (!state_->options_.paint) return 0;
    state_->text_.Draw(Surface{state_->backBuffer_.data(), ScreenWidth, ScreenHeight}, x, y, color, text, static_cast<size_t>(length));
    return 0;
}

int Kit::LoadSound(const char* path, int copies, int) {
    if (!path || !state_->started_ || copies <= 0) return -1;
    // The handle is the same whether the device fetches the file later or the kit reads it now.
    const int later = state_->device_->LoadSoundLater(path, copies);
    // A negative answer means the device does not fetch this file itself, and the kit reads it
    // below.
    if (later >= 0) {
        state_->sounds_.push_back(LoadedSound{later, path});
        ++state_->awaitedSounds_;
        return static_cast<int>(state_->sounds_.size()) - 1;
    }
    std::vector<uint8_t> bytes;
    if (!ReadWholeResource(state_->files_, state_->InFolder(path).c_str(), bytes)) {
        state_->TellFailedRead(path);
        return -1;
    }
    int id = state_->device_->LoadSound(bytes.data(), bytes.size(), copies);
    // No entry is added for a sound the device refuses, so no handle is used up.
    if (id < 0) {
        state_->TellFailedLoad(path, "damaged: it is no WAV sound this program can play");
        return -1;
    }
    // The empty path marks the sound as already read, so TakeArrivedSounds passes over it.
    state_->sounds_.push_back(LoadedSound{id, {}});
    return static_cast<int>(state_->sounds_.size()) - 1;
}

// The one load after the start, and only where a device fetches sounds itself (the page): once
// a sound, as the file comes, mostly while the title shows. It reads and decodes as LoadSound
// does, into memory of its own, which play otherwise never asks for.
void KitState::TakeArrivedSounds() {
    // Several files may arrive between two passes, so the device is asked until it answers with a
    // negative number.
    for (int id = device_->ArrivedSound(); id >= 0; id = device_->ArrivedSound()) {
        // The path must be non-empty as well as the number equal, so a sound already handled is
        // not read a second time.
        auto sound = std::find_if(sounds_.begin(), sounds_.end(), [id](const LoadedSound& s) {
            return s.deviceId == id && !s.awaitedPath.empty();
        });
        if (sound == sounds_.end()) continue;
        const std::string path = std::move(sound->awaitedPath);
        // A moved-from string has no promised content, and emptiness is the mark for "read", so it
        // is cleared explicitly.
        sound->awaitedPath.clear();
        // Counted as done before the read: a file that fails is told once and not tried again. Its
        // entry stays, so other handles do not shift.
        --awaitedSounds_;
        std::vector<uint8_t> bytes;
        if (!ReadWholeResource(files_, path.c_str(), bytes))
            TellFailedRead(path.c_str());
        else if (!device_->FillSound(id, bytes.data(), bytes.size()))
            TellFailedLoad(path.c_str(), "damaged: it is no WAV sound this program can play");
    }
}

int Kit::PlaySound(int handle, int playType, int) {
    if (handle < 0 || static_cast<size_t>(handle) >= state_->sounds_.size() || !state_->started_) return -1;
    // Every play type other than PlayLooping plays once.
    state_->device_->PlaySound(state_->sounds_[static_cast<size_t>(handle)].deviceId, playType == PlayLooping);
    return 0;
}

int Kit::StopSound(int handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= state_->sounds_.size() || !state_->started_) return -1;
    state_->device_->StopSound(state_->sounds_[static_cast<size_t>(handle)].deviceId);
    return 0;
}

int Kit::EndKit() {
    // Makes a second call harmless, including the one from the destructor, and covers a kit whose
    // InitKit failed.
    if (!state_->started_) return 0;
    state_->text_.Close();
    // Old sound handles are refused from here on. Pictures are kept, so ImageName still answers
    // after the end.
    state_->sounds_.clear();
    state_->awaitedSounds_ = 0;
    // A caller's device is closed too, but only an owned one is destroyed on the next line.
    state_->device_->Close();
    state_->ownedDevice_.reset();
    state_->device_ = nullptr;
    EndResourceFiles(state_->files_);
    state_->started_ = false;
    state_->closed_ = true;
    return 0;
}

int64_t Kit::Time() {
    int64_t now = state_->scripted_.active ? state_->scripted_.clock : static_cast<int64_t>(std::time(nullptr));
    state_->taps_.clockRead = true;
    // If the game reads the clock several times in a pass, the last value is the one kept.
    state_->taps_.clockValue = now;
    return now;
}

ScriptedInput& Scripted(Kit& kit) { return KitAccess::Of(kit).scripted_; }

const InputTaps& Taps(const Kit& kit) { return KitAccess::Of(kit).taps_; }

void BeginPass(Kit& kit) {
    KitState& state = KitAccess::Of(kit);
    // Resetting the counts is enough: old records and text stay in memory but lie past the end. It
    // must run before the pass's first draw, or that draw is lost from the log.
    state.drawLog_->count = 0;
    state.drawLog_->textUsed = 0;
    state.drawLog_->overflowed = false;
    state.taps_.closedThisPass = false;
    // clockValue keeps its old number, so it means something only while clockRead is true.
    state.taps_.clockRead = false;
}

const DrawLog& Draws(const Kit& kit) { return *KitAccess::Of(kit).drawLog_; }

// The buffer is never resized, so the pointer stays good for the life of the kit.
const uint32_t* BackBuffer(const Kit& kit) { return KitAccess::Of(kit).backBuffer_.data(); }

const char* ImageName(const Kit& kit, int handle) {
    const LoadedImage* image = KitAccess::Of(kit).FindImage(handle);
    // Points into the image's entry; a later image load may move the entries, so use or copy the
    // name before then.
    return image ? image->name.c_str() : nullptr;
}

const Image& WindowIcon(const Kit& kit) { return KitAccess::Of(kit).windowIcon_; }

bool WriteScreenshot(const Kit& kit, const char* path) {
    // With painting switched off the buffer keeps its initial black, and so does the picture
    // written here.
    return WritePng(path, BackBuffer(kit), ScreenWidth, ScreenHeight);
}
