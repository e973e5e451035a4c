#pragma once

// What veyra-cli returns to the shell.
namespace ExitCode {
constexpr int Success = 0;
// A bad command line: the message names the option or value.
constexpr int Usage = 2;
// The gateway could not be reached, or the connection was lost.
constexpr int Connection = 3;
// The device answered with a failure, or never answered.
constexpr int Device = 4;
// A file could not be read or written.
constexpr int File = 5;
// Stopped by Ctrl-C (SIGINT): 128 + the signal number, as shells report it.
constexpr int Interrupted = 130;
} // namespace ExitCode
