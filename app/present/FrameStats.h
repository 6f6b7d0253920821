#pragma once
// With GLYPHFALL_STATS set (to anything but "" or "0"), one line a second on stderr while frames
// are presented: the monotonic time, the frames put to windows (or shown there by a device's
// swap chain, or headless: handed to the run) so far and the process's CPU time,
//   glyphfall: stats t=12.000 presented=720 cpu=3.210
// so that the CPU per presented frame between two lines is exact (both read at one instant),
// whatever frames the device drew that no window showed. Repaints of a shown frame do not count.
namespace app {

// On the host's thread, after `count` frames went to the server or a window surface showed them;
// headless, on the thread that takes the finished frames, one at a time.
void framePresented(unsigned long long count = 1);

}  // namespace app
