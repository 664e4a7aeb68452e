// Without a session bus Linux has no notification area to show an icon in:
// the stand-in accepts everything and shows nothing, so the watch loop runs
// the same code path as on the desktop.
#include "platform/detail/null_tray.hpp"

#include <vector>

namespace ostrel::platform {

namespace {

// Holds no pixels: make_image checks the buffer and keeps nothing of it, so the caller's span need
// not outlive that call.
class NullImage final : public TrayImage {};

class NullMenu final : public TrayMenu {
public:
    Result<> append(const MenuItem& item) override {
        items_.push_back(item);
        return {};
    }

private:
    std::vector<MenuItem> items_;
};

class NullIcon final : public TrayIcon {
public:
    // Takes over the image and copies the tooltip, so the viewed text may go away after the call.
    NullIcon(std::string_view tooltip, std::unique_ptr<TrayImage> image)
            : image_(std::move(image)), tooltip_(tooltip) {}

    Result<> set_image(std::unique_ptr<TrayImage> image) override {
        image_ = std::move(image);
        return {};
    }
    void set_title(std::string_view title) override { title_ = title; }
    Result<> set_tooltip(std::string_view tooltip) override {
        tooltip_ = tooltip;
        return {};
    }
    // The icon owns its menu; setting another destroys the previous one, so pointers to that one
    // must not be used afterwards.
    void set_menu(std::unique_ptr<TrayMenu> menu) override { menu_ = std::move(menu); }
    NoticeFate notify(std::string_view, std::string_view) override { return NoticeFate::dropped; }
    Result<> placement() const override { return {}; }

private:
    std::unique_ptr<TrayImage> image_;
    std::string title_;
    std::string tooltip_;
    std::unique_ptr<TrayMenu> menu_;
};

class NullFacility final : public TrayFacility {
public:
    Result<std::unique_ptr<TrayImage>> make_image(std::span<const std::uint8_t> rgba, int width, int height) override {
        // The signs are tested first because a negative width cast to size_t would wrap to a huge
        // value. The cast also makes the whole product size_t rather than int. At four bytes a
        // pixel, 16 x 16 needs exactly 1024 bytes; 1023 or 1025 is refused.
        if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) {
            return Error{"image size does not match its pixels"};
        }
        return std::unique_ptr<TrayImage>(std::make_unique<NullImage>());
    }
    Result<std::unique_ptr<TrayIcon>> create_icon(std::string_view tooltip, std::unique_ptr<TrayImage> image) override {
        return std::unique_ptr<TrayIcon>(std::make_unique<NullIcon>(tooltip, std::move(image)));
    }
    std::unique_ptr<TrayMenu> make_menu() override { return std::make_unique<NullMenu>(); }
    // Nothing shows.
    ViewExtent view_extent() const override { return {0, false, 0, 0}; }
};

}  // namespace

// Each call gives the caller a new facility. It has no fields and its products keep no pointer to
// it, so they may outlive it.
std::unique_ptr<TrayFacility> create_null_tray_facility() { return std::make_unique<NullFacility>(); }

}  // namespace ostrel::platform
