#pragma once
// The shader program text, compiled by the device at start-up.

extern const char* const kShaderSource;
