/*
 * Reduces a program text to a flat list of tokens and picks the stage functions out of it.
 * tokenize makes one pass and stops at the first structural error; collectDeclarations runs only
 * if it returned an empty string. The bracket depth stored in each token is what tells file scope
 * from function bodies. declaredFunctions builds on scanSource, turning its list into a map and
 * refusing a program with no function the device runs.
 */
#include "gpu/common/SourceScan.h"

#include <cctype>

namespace gpu {
namespace {

// Walks the text while keeping the 1-based line and column for error messages. It holds only a
// reference, so the text must outlive it.
struct Cursor {
  const std::string& text;
  std::size_t pos = 0;
  int line = 1;
  int column = 1;

  bool done() const { return pos >= text.size(); }
  // Gives '\0' past the end, so callers may look ahead without a bounds check. A '\0' inside the
  // text looks the same, which is why loops test done() as well.
  char peek(std::size_t ahead = 0) const { return pos + ahead < text.size() ? text[pos + ahead] : '\0'; }
  // Needs a character left to take; it does not check for the end itself.
  char take() {
    const char c = text[pos++];
    if (c == '\n')
      ++line, column = 1;
    else
      ++column;
    return c;
  }
};

std::string where(int line, int column) {
  return "program_source:" + std::to_string(line) + ":" + std::to_string(column) + ": error: ";
}

// The cast is needed because std::isalpha is undefined for negative values, which non-ASCII bytes
// become where char is signed.
bool identifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool identifierPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

struct Token {
  enum class Kind { Identifier, Punctuation } kind;
  std::string text;
  int depth;  // bracket depth before the token
};

// The source as identifiers and punctuation with their bracket depth, comments, strings and
// preprocessor lines left out; an error (with its place) when brackets or literals do not close.
// One pass over the characters: its cases share the position and the bracket stack.
std::string tokenize(const std::string& source, std::vector<Token>& tokens) {
  Cursor c{source};
  struct Open {
    char bracket;
    int line, column;
  };
  std::vector<Open> open;
  // Stays true through leading spaces and turns false at the first other character, so a '#' in
  // mid-line is ordinary punctuation.
  bool lineStart = true;

  while (!c.done()) {
    const char ch = c.peek();
    if (ch == '\n') {
      c.take();
      lineStart = true;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(ch))) {
      c.take();
      continue;
    }
    // Saved before anything is taken, so an unclosed comment or literal is reported where it
    // starts, not where the text ran out.
    const int line = c.line, column = c.column;
    if (ch == '#' && lineStart) {  // a preprocessor line, with its continuations
      while (!c.done() && c.peek() != '\n') {
        // Takes the backslash here and the newline below, so the loop test never sees that newline
        // and the continued line is skipped too.
        if (c.peek() == '\\' && c.peek(1) == '\n') c.take();
        c.take();
      }
      continue;
    }
    lineStart = false;
    if (ch == '/' && c.peek(1) == '/') {
      while (!c.done() && c.peek() != '\n') c.take();
      continue;
    }
    if (ch == '/' && c.peek(1) == '*') {
      c.take(), c.take();
      while (!c.done() && !(c.peek() == '*' && c.peek(1) == '/')) c.take();
      if (c.done()) {
        return where(line, column) + "unterminated /* comment";
      }
      c.take(), c.take();
      continue;
    }
    if (ch == '"' || ch == '\'') {
      c.take();
      while (!c.done() && c.peek() != ch && c.peek() != '\n') {
        // An escaped character is taken together with its backslash, so `\"` does not end the
        // literal. The test after it covers a text that ends in a backslash.
        if (c.peek() == '\\') c.take();
        if (!c.done()) c.take();
      }
      // Covers a newline and the end of the text alike, since peek() gives '\0' there.
      if (c.peek() != ch) {
        return where(line, column) + "missing terminating " + std::string(1, ch) + " character";
      }
      c.take();
      continue;
    }
    if (identifierStart(ch)) {
      std::string word;
      while (!c.done() && identifierPart(c.peek())) word += c.take();
      tokens.push_back({Token::Kind::Identifier, std::move(word), static_cast<int>(open.size())});
      continue;
    }
    c.take();
    if (ch == '(' || ch == '[' || ch == '{') {
      tokens.push_back({Token::Kind::Punctuation, std::string(1, ch), static_cast<int>(open.size())});
      open.push_back({ch, line, column});
      continue;
    }
    if (ch == ')' || ch == ']' || ch == '}') {
      const char expected = ch == ')' ? '(' : (ch == ']' ? '[' : '{');
      // A closer of the wrong type, as in `(]`, gets the same message as one with nothing open.
      if (open.empty() || open.back().bracket != expected) {
        return where(line, column) + "extraneous closing '" + std::string(1, ch) + "'";
      }
      // Popped before the token is stored, so a closing bracket has the depth of its opening one:
      // for `{}` at file scope both are 0.
      open.pop_back();
      tokens.push_back({Token::Kind::Punctuation, std::string(1, ch), static_cast<int>(open.size())});
      continue;
    }
    // Everything else becomes a token of one character, digits included: `1.0` gives three.
    tokens.push_back({Token::Kind::Punctuation, std::string(1, ch), static_cast<int>(open.size())});
  }
  // Reports the innermost bracket left open: for `f({` that is the brace.
  if (!open.empty()) {
    const Open& o = open.back();
    const char closing = o.bracket == '(' ? ')' : (o.bracket == '[' ? ']' : '}');
    return where(o.line, o.column) + "expected '" + std::string(1, closing) + "' to match this '" +
           std::string(1, o.bracket) + "'";
  }
  return {};
}

// At file scope, `vertex` or `fragment` starts a function declaration whose name is the last
// identifier before its parameter list.
void collectDeclarations(const std::vector<Token>& tokens, SourceScan& result) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind != Token::Kind::Identifier || t.depth != 0 || (t.text != "vertex" && t.text != "fragment")) continue;
    const ShaderStage stage = t.text == "vertex" ? ShaderStage::Vertex : ShaderStage::Fragment;
    std::string name;
    std::size_t j = i + 1;
    // Each identifier replaces the one before, so `vertex VOut v_main(` ends with v_main.
    for (; j < tokens.size(); ++j) {
      const Token& n = tokens[j];
      if (n.kind == Token::Kind::Identifier)
        name = n.text;
      else if (n.text == "(" || n.text == ";" || n.text == "{")
        break;
    }
    // Without a name and a parameter list this is no function; `i` is left alone, so the search
    // goes on at the next token.
    if (j >= tokens.size() || tokens[j].text != "(" || name.empty()) continue;
    // Names are compared across both stages, so a vertex and a fragment function cannot share one.
    for (const DeclaredFunction& f : result.functions)
      if (f.name == name) {
        result.error = "program_source: error: redefinition of '" + name + "'";
        return;
      }
    result.functions.push_back({name, stage});
    // Resumes after the opening parenthesis; the parameters have depth 1 or more and cannot match.
    i = j;
  }
}

}  // namespace

SourceScan scanSource(const std::string& source) {
  SourceScan result;
  std::vector<Token> tokens;
  result.error = tokenize(source, tokens);
  if (result.error.empty()) collectDeclarations(tokens, result);
  return result;
}

std::optional<std::map<std::string, ShaderStage>> declaredFunctions(const std::string& source,
                                                                    const std::function<bool(const std::string&)>& runs,
                                                                    std::string& error) {
  const SourceScan scan = scanSource(source);
  if (!scan.error.empty()) {
    error = "Compilation failed: \n\n" + scan.error;
    return std::nullopt;
  }
  std::map<std::string, ShaderStage> declared;
  bool known = false;
  for (const DeclaredFunction& f : scan.functions) {
    declared.emplace(f.name, f.stage);
    // One accepted function is enough, and `runs` is not asked again after it. The map still keeps
    // the names the device does not run.
    known = known || runs(f.name);
  }
  if (!known) {
    error =
        "Compilation failed: \n\nprogram_source: error: the program declares none of the functions this "
        "device runs (v_main, f_main, v_post, f_copy, f_post)";
    return std::nullopt;
  }
  return declared;
}

}  // namespace gpu
