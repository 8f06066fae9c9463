// SOFA files made from the project's seed files (fuzz/seeds/tavrel_fuzz_sofa): the seed as text (ncdump),
// some of its response values changed or an array stored compressed, and the text made a file again
// (ncgen). Both programs come with Debian's netcdf-bin.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace seedsofa
{
/** The new value of one value of a response array ("Data.IR", "Data.MPIR", "Data.CFIR", "Data.MPCFIR"),
    given its position in the array (measurement x ear x tap, variants first) and its value in the seed. */
using Edit = std::function<double (const juce::String& array, int index, double value)>;

/** Index of a value in a response array of 200 taps and two ears. */
constexpr int indexOf (int measurement, int ear, int tap, int variant = 0, int measurements = 4)
{
    return ((variant * measurements + measurement) * 2 + ear) * 200 + tap;
}

inline bool haveTools (const juce::String& ncgen)
{
    return ncgen.isNotEmpty() && juce::File (ncgen).existsAsFile()
           && juce::File (ncgen).getSiblingFile ("ncdump").existsAsFile();
}

namespace detail
{
/** Runs a program to its end; true when it ended well, with what it printed. */
inline bool run (const juce::StringArray& command, juce::String& output)
{
    juce::ChildProcess process;
    if (! process.start (command))
        return false;
    output = process.readAllProcessOutput();
    return process.waitForProcessToFinish (300000) && process.getExitCode() == 0;
}
} // namespace detail

/** The bytes of the seed with every value of its response arrays passed through edit, and the arrays named
    in compressed stored with deflate and shuffle, as netCDF writers store them; empty when a tool failed. */
inline juce::MemoryBlock fromSeed (const juce::String& ncgen, const juce::File& seed, const juce::File& scratch,
                                   const Edit& edit, const juce::StringArray& compressed = {})
{
    juce::String text, printed;
    if (! detail::run ({ juce::File (ncgen).getSiblingFile ("ncdump").getFullPathName(), seed.getFullPathName() }, text))
        return {};
    const int data = text.indexOf ("\ndata:");
    if (data < 0)
        return {};

    // The declarations, with the compression of the arrays asked for.
    juce::String cdl;
    for (const auto& line : juce::StringArray::fromLines (text.substring (0, data)))
    {
        cdl << line << "\n";
        for (const auto& name : compressed)
            if (line.trim().startsWith ("double " + name + "("))
                cdl << "\t\t" << name << ":_DeflateLevel = 5 ;\n\t\t" << name << ":_Shuffle = \"true\" ;\n";
    }

    // The data, each response array's values edited.
    auto rest = text.substring (data);
    for (const char* name : { "Data.IR", "Data.MPIR", "Data.CFIR", "Data.MPCFIR" })
    {
        const auto head = juce::String ("\n ") + name + " =";
        const int start = rest.indexOf (head);
        if (start < 0)
            continue;
        const int from = start + head.length(), end = rest.indexOfChar (from, ';');
        juce::StringArray values;
        values.addTokens (rest.substring (from, end), ", \t\n", {});
        values.removeEmptyStrings();
        juce::String changed;
        char number[40];
        for (int i = 0; i < values.size(); ++i)
        {
            std::snprintf (number, sizeof number, "%.17g", edit (name, i, values[i].getDoubleValue()));
            changed << (i == 0 ? "\n  " : (i % 8 == 0 ? ",\n  " : ", ")) << number;
        }
        rest = rest.substring (0, from) + changed + " " + rest.substring (end);
    }
    cdl << rest;

    scratch.createDirectory();
    const auto cdlFile = scratch.getNonexistentChildFile ("seed", ".cdl", false);
    const auto sofa = cdlFile.withFileExtension (".sofa");
    juce::MemoryBlock bytes;
    if (cdlFile.replaceWithText (cdl)
        && detail::run ({ ncgen, "-k", "nc4", "-o", sofa.getFullPathName(), cdlFile.getFullPathName() }, printed))
        sofa.loadFileAsData (bytes);
    cdlFile.deleteFile();
    sofa.deleteFile();
    return bytes;
}

/** The seed's values unchanged. */
inline double unchanged (const juce::String&, int, double value) { return value; }
} // namespace seedsofa
