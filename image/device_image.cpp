// The one DeviceImage, in static storage for the whole run.
#include "image/device_image.h"

#include <cstring>

namespace Zorbin_data {
namespace {

DeviceImage g_image{};

}  // namespace

DeviceImage& Image() { return g_image; }

void ResetImageForTest() { std::memset(&g_image, 0, sizeof g_image); }

}  // namespace Zorbin_data
