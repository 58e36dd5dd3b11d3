// Setting a node's content to a 1 MB child element against the parser's own
// load and append of the same text, in one run; prints the ratio of their times.

#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <string>

#include "RatioReporter.h"
#include "drelm/CXMLUtils.h"

namespace {

constexpr const char* kOurs = "CXMLUtils::setValueOrNode";
constexpr const char* kParser = "pugixml/load_string+append_copy";

// About 1 MB of entries with attributes, text and escapes, like a large setting.
std::string megabyteChild()
{
    std::string xml = "<entries>";
    for (int i = 0; xml.size() < (1 << 20); ++i)
        xml += "<entry id=\"" + std::to_string(i) + "\" kind=\"font\"><path>/usr/share/fonts/t&amp;t-" +
               std::to_string(i) + ".ttf</path><weight>400</weight></entry>\n";
    return xml + "</entries>";
}

void setValueOrNode(benchmark::State& state)
{
    const nimcore::CStringRef child = nimcore::CSTR(megabyteChild().c_str());
    const nimcore::CXMLServiceRef node(new nimcore::CXMLService(nimcore::CSTR("<config><old/></config>")));
    for (auto _ : state)
        drelm::CXMLUtils::setValueOrNode(node, child);
}

void loadAndAppend(benchmark::State& state)
{
    const std::string child = megabyteChild();
    pugi::xml_document target;
    pugi::xml_node node = target.append_child("config");
    for (auto _ : state) {
        pugi::xml_document parsed;
        parsed.load_string(child.c_str());
        node.remove_children();
        node.append_copy(parsed.document_element());
        benchmark::DoNotOptimize(node);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark(kOurs, setValueOrNode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(kParser, loadAndAppend)->Unit(benchmark::kMillisecond);
    bench_support::RatioReporter reporter;
    if (!bench_support::runBenchmarks(argc, argv, reporter))
        return 1;
    reporter.printRatio("setValueOrNode/pugixml", kOurs, kParser, "<= 1.5");
    return bench_support::exitStatus();
}
