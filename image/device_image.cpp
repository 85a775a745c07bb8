// The program's DeviceImage, in static storage for the whole run, and which
// record is current.
#include "image/device_image.h"

namespace Zorbin_data {
namespace {

DeviceImage g_program_image{};
DeviceImage* g_current = &g_program_image;

}  // namespace

DeviceImage& Image() { return *g_current; }

ScopedImage::ScopedImage() : previous_(g_current) { g_current = &image_; }
ScopedImage::~ScopedImage() { g_current = previous_; }

}  // namespace Zorbin_data
