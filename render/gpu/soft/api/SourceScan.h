#pragma once
// Reads a shader program text far enough to know which vertex and fragment functions it
// declares. It checks the text's structure (comments, literals, balanced brackets) and reports
// problems in the compiler's usual "program_source:line:column: error: ..." form; it does not
// check types or statements.
#include <string>
#include <vector>

#include "render/gpu/soft/shaders/Programs.h"

namespace gpu::soft {

struct DeclaredFunction {
  std::string name;
  Stage stage;
};

struct SourceScan {
  std::vector<DeclaredFunction> functions;
  std::string error;  // empty when the text is well formed
};

SourceScan scanSource(const std::string& source);

}  // namespace gpu::soft
