#pragma once
// The system log: each line goes to syslog(3) (and so the journal) and to standard error,
// with nothing added to its text.
#include <functional>
#include <string>

void systemLog(const std::string& line);

// Tests capture the lines; an empty function restores plain logging. Process-wide, like syslog.
void setSystemLogCapture(std::function<void(const std::string&)> capture);
