#pragma once
// Offscreen rendering without a display: one view in an offscreen window of the given backing
// scale, sized so every frame is exactly the requested pixels; the media clock runs by hand,
// 1/60 s per frame; frames go to PNG files as asked. Ends with a summary of the time taken.
// Frames come back to back, or paced 1/60 s of wall time apart as a window draws them (the same
// frames either way: only the clock on the wall differs).
#include <cstdint>
#include <string>

#include "app/view/ViewFactory.h"
#include "render/image/PngWriter.h"

namespace app {

struct HeadlessJob {
  long frames = 0;
  int width = 1920;
  int height = 1080;
  double scale = 1.0;
  // Empty: nothing written; a directory (or a path not ending in .png): every frame as
  // frame_00001.png, ...; a FILE.png: the last frame.
  std::string out;
  // For FILE.png: FreshName keeps whatever is at the path and takes the next free name.
  PngPlacement placement = PngPlacement::Replace;
  // Each frame started 1/60 s after the one before, as a 60 Hz window does, rather than as soon
  // as a drawable is free: what the window's own work costs beyond its frames shows against this.
  bool paced = false;
};

struct HeadlessResult {
  long presented = 0;
  double wallSeconds = 0.0;
  // Over every thread of the process.
  double cpuSeconds = 0.0;
  // The last file written, empty when none was.
  std::string written;
  // Empty on success; else one line for the user.
  std::string error;
};

// Empty when `out` can take frames; else why not, for the command line: an existing path that
// is neither a directory nor named *.png.
std::string outputPathProblem(const std::string& out);

// `stopFd` readable (SIGINT, SIGTERM) stops after the frame in progress; -1 for none.
HeadlessResult renderHeadless(const HeadlessJob& job, const ViewFactory& makeView, int stopFd);

// "frames=N size=WxH wall_s=… cpu_s=… cpu_ms_per_frame=… fps=…"
std::string summaryLine(const HeadlessJob& job, const HeadlessResult& result);

}  // namespace app
