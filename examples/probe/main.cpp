// drelm-probe: the library's demo program, one subcommand per area.
#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"

int main(int argc, char** argv)
{
    // Leaves out the program's own name, so the first word is the subcommand.
    const std::vector<std::string> words(argv + 1, argv + argc);
    try {
        return probe::runCommandLine(words);
    } catch (const nimcore::CException& e) {
        // With no words, an error is reported under the name tour.
        const std::string name = words.empty() ? "tour" : words.front();
        std::fprintf(stderr, "drelm-probe %s: %s%s\n", name.c_str(), e.getMessage(), probe::errorDetail(e).c_str());
        return 1;
    }
}
