/*
 * Rebuilds an exception from its text form, prints the kind, error number and message it holds,
 * and writes the text again so the two can be compared. A text that could not be read is still
 * shown, with a remark beside its kind.
 */
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "Commands.h"
#include "drelm/CDOExceptionString.h"

namespace {

int exception(const std::string& text)
{
    const drelm::CDOExceptionString rebuilt(text.c_str());
    std::printf("kind:    %" PRIu64 "%s\n", rebuilt.getKind(),
                rebuilt.getKind() == drelm::kUnreadableExceptionKind ? " (the text could not be read)" : "");
    std::printf("error:   %" PRId64 "\n", rebuilt.getError());
    std::printf("message: %s\n", rebuilt.getMessage());
    // Writing the text may throw; the fields above are printed by then, so only this last line is
    // replaced by an error.
    try {
        std::printf("text:    %s\n", rebuilt.asCString()->getCharPtr());
    } catch (const nimcore::CException& e) {
        std::fprintf(stderr, "drelm-probe exception: can't write the text again: %s\n", e.getMessage());
        return 1;
    }
    return 0;
}

probe::Action setup(CLI::App& app)
{
    auto text = std::make_shared<std::string>();
    app.add_option("TEXT", *text, "KIND,ERROR,MESSAGE")->required();
    return [text] { return exception(*text); };
}

const probe::Command command{"exception", "rebuilds an exception from KIND,ERROR,MESSAGE and writes it again", setup};

}  // namespace
