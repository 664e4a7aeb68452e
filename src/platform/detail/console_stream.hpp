// How this platform puts one text out on a standard stream. Called by the
// console writer's thread only (platform/console_writer.cpp).
#pragma once

#include <optional>
#include <string_view>

#include "platform/platform.hpp"

namespace ostrel::platform {

Result<> write_stream(Stream stream, std::string_view utf8);

}  // namespace ostrel::platform
