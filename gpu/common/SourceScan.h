#pragma once
// Reads a shader program text far enough to know which vertex and fragment functions it
// declares. It checks the text's structure (comments, literals, balanced brackets) and reports
// problems in the compiler's usual "program_source:line:column: error: ..." form; it does not
// check types or statements.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gpu {

enum class ShaderStage : std::uint8_t { Vertex, Fragment };

struct DeclaredFunction {
  std::string name;
  ShaderStage stage;
};

struct SourceScan {
  std::vector<DeclaredFunction> functions;
  std::string error;  // empty when the text is well formed
};

SourceScan scanSource(const std::string& source);

// The functions a library made from `source` declares, by name, for a device that runs the
// functions `runs` accepts; nothing, with the compiler-style message in `error`, when the text is
// malformed or declares none of them.
std::optional<std::map<std::string, ShaderStage>> declaredFunctions(const std::string& source,
                                                                    const std::function<bool(const std::string&)>& runs,
                                                                    std::string& error);

}  // namespace gpu
