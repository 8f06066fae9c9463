// SOFA files for tests, made from a text description with ncgen (netcdf-bin): every response chosen by
// the test, 200 taps at 44.1 kHz, two ears.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <sstream>
#include <tuple>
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

namespace detail
{
inline juce::MemoryBlock runNcgen (const juce::String& ncgen, const std::string& cdlText, const juce::File& scratch)
{
    scratch.createDirectory();
    const auto cdl = scratch.getNonexistentChildFile ("hrtf", ".cdl", false);
    const auto sofa = cdl.withFileExtension (".sofa");
    juce::MemoryBlock bytes;
    if (cdl.replaceWithData (cdlText.data(), cdlText.size()))
    {
        juce::ChildProcess process;
        if (process.start (juce::StringArray { ncgen, "-k", "nc4", "-o", sofa.getFullPathName(), cdl.getFullPathName() })
            && process.waitForProcessToFinish (300000) && process.getExitCode() == 0)
            sofa.loadFileAsData (bytes);
    }
    cdl.deleteFile();
    sofa.deleteFile();
    return bytes;
}
} // namespace detail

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
    return detail::runNcgen (ncgen, out.str(), scratch);
}

namespace detail
{
inline const char* const header =
    "  double ListenerPosition(I, C) ; ListenerPosition:Type = \"cartesian\" ; ListenerPosition:Units = \"metre\" ;\n"
    "  double ReceiverPosition(R, C, I) ; ReceiverPosition:Type = \"cartesian\" ; ReceiverPosition:Units = \"metre\" ;\n"
    "  double SourcePosition(M, C) ; SourcePosition:Type = \"spherical\" ; SourcePosition:Units = \"degree, degree, metre\" ;\n"
    "  double EmitterPosition(E, C, I) ; EmitterPosition:Type = \"cartesian\" ; EmitterPosition:Units = \"metre\" ;\n"
    "  double ListenerUp(I, C) ;\n"
    "  double ListenerView(I, C) ; ListenerView:Type = \"cartesian\" ; ListenerView:Units = \"metre\" ;\n"
    "  double Data.SamplingRate(I) ; Data.SamplingRate:Units = \"hertz\" ;\n"
    "  double Data.Delay(I, R) ;\n";

inline const char* const attributes =
    "  :Conventions = \"SOFA\" ; :Version = \"1.0\" ; :SOFAConventions = \"SimpleFreeFieldHRIR\" ;\n"
    "  :SOFAConventionsVersion = \"1.0\" ; :DataType = \"FIR\" ; :RoomType = \"free field\" ;\n"
    "  :APIName = \"fixture\" ; :APIVersion = \"1\" ; :Title = \"fixture\" ; :AuthorContact = \"\" ;\n"
    "  :Organization = \"\" ; :License = \"test\" ; :DateCreated = \"2024-01-01\" ; :DateModified = \"2024-01-01\" ;\n";

inline const char* const fixedData =
    "  ListenerPosition = 0, 0, 0 ;\n  ReceiverPosition = 0, 0.09, 0, 0, -0.09, 0 ;\n"
    "  EmitterPosition = 0, 0, 0 ;\n  ListenerUp = 0, 0, 1 ;\n  ListenerView = 1, 0, 0 ;\n"
    "  Data.SamplingRate = 44100 ;\n  Data.Delay = 0, 0 ;\n";
} // namespace detail

/** A SOFA file of 24 directions with one intensity variant (Data.CFIR, Data.CFlist) whose responses are
    impulses, but for one tap of the named array ("Data.IR" or "Data.CFIR"), which holds the value
    written as valueText (such as "1e245", a double beyond any float). Empty when ncgen fails. */
inline juce::MemoryBlock makeSofaHolding (const juce::String& ncgen, const char* array, const char* valueText,
                                          const juce::File& scratch)
{
    const int m = 24;
    std::ostringstream out;
    out << "netcdf holding {\ndimensions:\n  I = 1 ; C = 3 ; R = 2 ; E = 1 ; N = 200 ; M = " << m
        << " ; Var = 1 ;\nvariables:\n" << detail::header
        << "  double Data.IR(M, R, N) ;\n  double Data.CFIR(Var, M, R, N) ;\n  double Data.CFlist(Var) ;\n"
        << detail::attributes << "data:\n" << detail::fixedData << "  SourcePosition = ";
    for (int i = 0; i < m; ++i)
        out << (i ? ", " : "") << i * 15 << ", 0, 1.2";
    out << " ;\n  Data.CFlist = 1 ;\n";
    for (const char* name : { "Data.IR", "Data.CFIR" })
    {
        out << "  " << name << " = ";
        for (int i = 0; i < m * 2 * 200; ++i)
            out << (i ? "," : "") << (std::string (name) == array && i == 1234 ? valueText : (i % 200 == 0 ? "0.5" : "0"));
        out << " ;\n";
    }
    out << "}\n";
    return detail::runNcgen (ncgen, out.str(), scratch);
}

/** A profile of the given size stored compressed (deflate with shuffle, as netCDF writes it) whose
    responses pack well: for the largest the engine takes (4096 measurements, seven variants and the
    minimum-phase versions) under 1 MB of file, which libmysofa unpacks to 210 MB byte by byte, seconds
    of its reader's CPU time. The variant arrays are laid out (variant x measurement, ear, tap), which
    holds the same values in the same order as the four-axis form. Every response is 0.5 at tap 0 and
    0 after it. Empty when ncgen fails. */
inline juce::MemoryBlock makeCompressedSofa (const juce::String& ncgen, int measurements, int variants, const juce::File& scratch)
{
    const int M = measurements, V = variants, chunk = 256;
    std::string cdl;
    cdl.reserve ((size_t) (2 + 2 * V) * (size_t) M * 2 * 400 + 1000000);
    cdl += "netcdf compressed {\ndimensions:\n  I = 1 ; C = 3 ; R = 2 ; E = 1 ; N = 200 ; M = " + std::to_string (M)
           + " ; VM = " + std::to_string (V * M) + " ; Var = " + std::to_string (V) + " ;\nvariables:\n" + detail::header;
    for (const auto& [name, axis, rows] : { std::tuple { "Data.IR", "M", chunk }, std::tuple { "Data.MPIR", "M", chunk },
                                            std::tuple { "Data.CFIR", "VM", chunk * V },
                                            std::tuple { "Data.MPCFIR", "VM", chunk * V } })
        cdl += std::string ("  double ") + name + "(" + axis + ", R, N) ; " + name + ":_DeflateLevel = 5 ; " + name
               + ":_Shuffle = \"true\" ; " + name + ":_ChunkSizes = " + std::to_string (rows) + ", 2, 200 ;\n";
    cdl += std::string ("  double Data.CFlist(Var) ;\n") + detail::attributes + "data:\n" + detail::fixedData
           + "  SourcePosition = ";
    for (int m = 0; m < M; ++m)
        cdl += (m ? ", " : "") + std::to_string (m % 360) + ", " + std::to_string ((m / 360) * 5 - 45) + ", 1.2";
    cdl += " ;\n";
    std::string response = "0.5";
    for (int n = 1; n < 200; ++n)
        response += ",0";
    for (const auto& [name, sets] : { std::pair { "Data.IR", 1 }, std::pair { "Data.MPIR", 1 },
                                      std::pair { "Data.CFIR", V }, std::pair { "Data.MPCFIR", V } })
    {
        cdl += std::string ("  ") + name + " = ";
        for (int i = 0; i < sets * M * 2; ++i)
            cdl += (i ? "," : "") + response;
        cdl += " ;\n";
    }
    cdl += "  Data.CFlist = ";
    for (int v = 0; v < V; ++v)
        cdl += (v ? ", " : "") + std::to_string (v + 1);
    cdl += " ;\n}\n";
    return detail::runNcgen (ncgen, cdl, scratch);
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
