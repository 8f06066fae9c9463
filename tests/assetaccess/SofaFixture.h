// SOFA files for tests, made from a text description with ncgen (netcdf-bin): every response chosen by
// the test, 200 taps at 44.1 kHz, two ears.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace sofafixture
{
/** Tap values of one measurement's response at one ear (200 values). */
using ResponseMaker = std::function<std::vector<float> (int measurement, int ear)>;

inline bool haveNcgen (const juce::String& ncgen)
{
    return ncgen.isNotEmpty() && juce::File (ncgen).existsAsFile();
}

/** The bytes of a SOFA file with these source positions (azimuth, elevation in degrees) and responses;
    empty when ncgen fails. */
inline juce::MemoryBlock makeSofa (const juce::String& ncgen, const std::vector<std::pair<float, float>>& positions,
                                   const ResponseMaker& response, const juce::File& scratch)
{
    const int taps = 200;
    const int m = (int) positions.size();
    std::ostringstream out;
    out << "netcdf fixture {\ndimensions:\n  I = 1 ; C = 3 ; R = 2 ; E = 1 ; N = " << taps << " ; M = " << m << " ;\n"
        << "variables:\n"
           "  double ListenerPosition(I, C) ; ListenerPosition:Type = \"cartesian\" ; ListenerPosition:Units = \"metre\" ;\n"
           "  double ReceiverPosition(R, C, I) ; ReceiverPosition:Type = \"cartesian\" ; ReceiverPosition:Units = \"metre\" ;\n"
           "  double SourcePosition(M, C) ; SourcePosition:Type = \"spherical\" ; SourcePosition:Units = \"degree, degree, metre\" ;\n"
           "  double EmitterPosition(E, C, I) ; EmitterPosition:Type = \"cartesian\" ; EmitterPosition:Units = \"metre\" ;\n"
           "  double ListenerUp(I, C) ;\n"
           "  double ListenerView(I, C) ; ListenerView:Type = \"cartesian\" ; ListenerView:Units = \"metre\" ;\n"
           "  double Data.IR(M, R, N) ;\n"
           "  double Data.SamplingRate(I) ; Data.SamplingRate:Units = \"hertz\" ;\n"
           "  double Data.Delay(I, R) ;\n"
           "  :Conventions = \"SOFA\" ; :Version = \"1.0\" ; :SOFAConventions = \"SimpleFreeFieldHRIR\" ;\n"
           "  :SOFAConventionsVersion = \"1.0\" ; :DataType = \"FIR\" ; :RoomType = \"free field\" ;\n"
           "  :APIName = \"fixture\" ; :APIVersion = \"1\" ; :Title = \"fixture\" ; :AuthorContact = \"\" ;\n"
           "  :Organization = \"\" ; :License = \"test\" ; :DateCreated = \"2024-01-01\" ; :DateModified = \"2024-01-01\" ;\n"
           "data:\n  ListenerPosition = 0, 0, 0 ;\n  ReceiverPosition = 0, 0.09, 0, 0, -0.09, 0 ;\n  SourcePosition = ";
    for (int i = 0; i < m; ++i)
        out << (i ? ", " : "") << positions[(size_t) i].first << ", " << positions[(size_t) i].second << ", 1.2";
    out << " ;\n  EmitterPosition = 0, 0, 0 ;\n  ListenerUp = 0, 0, 1 ;\n  ListenerView = 1, 0, 0 ;\n  Data.IR = ";
    bool first = true;
    for (int i = 0; i < m; ++i)
        for (int ear = 0; ear < 2; ++ear)
        {
            auto values = response (i, ear);
            values.resize ((size_t) taps, 0.0f);
            for (float v : values)
            {
                out << (first ? "" : ",") << v;
                first = false;
            }
        }
    out << " ;\n  Data.SamplingRate = 44100 ;\n  Data.Delay = 0, 0 ;\n}\n";

    scratch.createDirectory();
    const auto cdl = scratch.getNonexistentChildFile ("hrtf", ".cdl", false);
    const auto sofa = cdl.withFileExtension (".sofa");
    cdl.replaceWithText (out.str());
    juce::ChildProcess process;
    juce::MemoryBlock bytes;
    if (process.start (juce::StringArray { ncgen, "-k", "nc4", "-o", sofa.getFullPathName(), cdl.getFullPathName() })
        && process.waitForProcessToFinish (60000) && process.getExitCode() == 0)
        sofa.loadFileAsData (bytes);
    cdl.deleteFile();
    sofa.deleteFile();
    return bytes;
}

/** Positions on a horizontal ring (and optionally a second ring at another elevation). */
inline std::vector<std::pair<float, float>> rings (float step, std::vector<float> elevations = { 0.0f })
{
    std::vector<std::pair<float, float>> p;
    for (float e : elevations)
        for (float a = 0.0f; a < 360.0f; a += step)
            p.emplace_back (a, e);
    return p;
}
/** An ear response at an azimuth where the ears differ: a left-side source reaches the left ear at once
    at full level and the right ear 20 samples later at 0.3, a right-side source the other way round;
    straight ahead and behind, both ears alike. */
inline std::vector<float> asymmetricResponse (float azimuth, int ear)
{
    std::vector<float> taps (200, 0.0f);
    const bool left = azimuth > 0.0f && azimuth < 180.0f;
    const bool right = azimuth > 180.0f && azimuth < 360.0f;
    if (! left && ! right)
        taps[10] = 0.6f;
    else if ((left && ear == 0) || (right && ear == 1))
        taps[0] = 1.0f;
    else
        taps[20] = 0.3f;
    return taps;
}
} // namespace sofafixture
