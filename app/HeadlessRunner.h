#pragma once
// Offscreen rendering without a display: one view in an offscreen window of the given backing
// scale, sized so every frame is exactly the requested pixels; the media clock runs by hand,
// 1/60 s per frame; frames go to PNG files as asked. Ends with a summary of the time taken.
#include <cstdint>
#include <string>

#include "app/view/ViewFactory.h"

namespace app {

struct HeadlessJob {
  long frames = 0;
  int width = 1920;
  int height = 1080;
  double scale = 1.0;
  // Empty: nothing written; a directory (or a path not ending in .png): every frame as
  // frame_00001.png, ...; a FILE.png: the last frame.
  std::string out;
};

struct HeadlessResult {
  long presented = 0;
  double wallSeconds = 0.0;
  // Over every thread of the process.
  double cpuSeconds = 0.0;
  // Empty on success; else one line for the user.
  std::string error;
};

// `stopFd` readable (SIGINT, SIGTERM) stops after the frame in progress; -1 for none.
HeadlessResult renderHeadless(const HeadlessJob& job, const ViewFactory& makeView, int stopFd);

// "frames=N size=WxH wall_s=… cpu_s=… cpu_ms_per_frame=… fps=…"
std::string summaryLine(const HeadlessJob& job, const HeadlessResult& result);

}  // namespace app
