#pragma once
// What the probe's commands use to read a password: a buffer wiped when it goes,
// and the prompt on a terminal with echo off.

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "drelm/CRemoteTask.h"
#include "drelm/nimcore/PasswordUtilities.h"

namespace probe {

// Wiped when it goes, so that the password read here leaves no copy behind.
struct Secret {
    std::string text;
    ~Secret() { nimcore::wipeBytes(text.data(), text.size()); }
};

// Gives `task` the user and the password (none: the server lets the user in by key).
// The task keeps a copy of its own: the string made to hand it over is wiped, so
// that no copy is left in freed memory.
inline void setUser(drelm::CRemoteTask& task, const char* user, const std::string* password)
{
    const nimcore::CStringRef secret = password ? nimcore::CSTR(password->c_str()) : nullptr;
    task.setUser(nimcore::CSTR(user), secret);
    if (secret)
        nimcore::wipeBytes(const_cast<char*>(secret->getCharPtr()), secret->getLength());
}

// Terminal echo off for the length of a prompt.
class NoEcho {
public:
    NoEcho() : _active(tcgetattr(STDIN_FILENO, &_saved) == 0)
    {
        if (!_active)
            return;
        termios quiet = _saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~NoEcho()
    {
        if (_active)
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &_saved);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    termios _saved{};
    bool _active;
};

// For standard input on a terminal: a prompt on stderr, then one line read without echo.
inline void readFromTerminal(Secret& secret)
{
    std::fputs("Password: ", stderr);
    NoEcho quiet;
    std::getline(std::cin, secret.text);
    std::fputs("\n", stderr);
}

}  // namespace probe
