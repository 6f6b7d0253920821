#pragma once
// The text `glyphfall --help` prints.
namespace app {
const char* usageText();
}
