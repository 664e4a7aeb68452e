// Placeholder until the wait primitive lands.
#include "platform/platform.hpp"
