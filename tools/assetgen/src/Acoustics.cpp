#include "Acoustics.h"
#include "Fft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <map>
#include <stdexcept>

namespace assetgen
{
namespace
{
constexpr double speedOfSound = 343.0;
constexpr double headRadius = 0.0875;
constexpr double gridPeriod = 0.5; // seconds: every rate is rendered on bins spaced 2 Hz apart

const Complex j1 (0.0, 1.0);

//============================================================================== analogue sections
// Continuous-time filters evaluated at a frequency in Hz; all are minimum phase.
Complex highShelf (double f, double corner, double gainDb)
{
    const double g = std::sqrt (std::pow (10.0, gainDb / 20.0));
    return (1.0 + j1 * (f / corner) * g) / (1.0 + j1 * (f / corner) / g);
}

Complex lowShelf (double f, double corner, double gainDb)
{
    return std::pow (10.0, gainDb / 20.0) * highShelf (f, corner, -gainDb);
}

Complex peak (double f, double centre, double gainDb, double q)
{
    const double a = std::pow (10.0, gainDb / 40.0);
    const Complex s = j1 * (f / centre);
    return (s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0);
}

Complex highPass2 (double f, double corner, double q)
{
    const Complex s = j1 * (f / corner);
    return s * s / (s * s + s / q + 1.0);
}

Complex lowPass2 (double f, double corner, double q)
{
    const Complex s = j1 * (f / corner);
    return 1.0 / (s * s + s / q + 1.0);
}

// Band edge of the rate: a gentle fade over the top 8 % below Nyquist, so no variant ends on a step.
double nyquistTaper (double f, double nyquist)
{
    const double start = 0.92 * nyquist;
    if (f <= start)
        return 1.0;
    if (f >= nyquist)
        return 0.0;
    const double c = std::cos (0.5 * M_PI * (f - start) / (nyquist - start));
    return c * c;
}

void fadeOut (std::vector<double>& x, int frames)
{
    const int fade = std::max (16, frames / 50);
    for (int i = 0; i < fade; ++i)
    {
        const double c = std::cos (0.5 * M_PI * (i + 1) / fade);
        x[(size_t) (frames - fade + i)] *= c * c;
    }
}

Channels toChannels (const std::vector<double>& left, const std::vector<double>& right, int frames)
{
    Channels out (2, std::vector<float> ((size_t) frames));
    for (int i = 0; i < frames; ++i)
    {
        out[0][(size_t) i] = (float) left[(size_t) i];
        out[1][(size_t) i] = (float) right[(size_t) i];
    }
    return out;
}

int nextPowerOfTwo (int v)
{
    int n = 1;
    while (n < v)
        n *= 2;
    return n;
}

//============================================================================== monitors
struct Peak
{
    double centre, gainDb, q;
};

struct MonitorDesign
{
    double highPassHz;
    bool fourthOrder;   // vented / transmission-line alignments roll off at 24 dB per octave
    double lowQ;        // Q of the upper section (or of the only one): the bass bump of the alignment
    std::vector<Peak> peaks;
    double tiltDb;      // broad high shelf from 3 kHz: the tweeter's level against the woofer
    double tweeterRollOffHz;
};

// The monitors of the studios, by their studio-response asset type.
const std::map<int, MonitorDesign>& monitorDesigns()
{
    static const std::map<int, MonitorDesign> designs {
        { 119, { 36.0, true, 0.80, { { 80.0, 0.8, 1.2 }, { 2400.0, -0.6, 2.5 } }, -0.4, 32000.0 } },  // PMC AML 2
        { 122, { 55.0, true, 1.05, { { 110.0, 1.2, 1.4 }, { 900.0, 0.8, 1.0 } }, -1.0, 26000.0 } },   // Unity Rock MkII
        { 64, { 34.0, true, 0.85, { { 2200.0, -1.0, 3.0 }, { 160.0, 0.6, 1.0 } }, 0.8, 38000.0 } },   // Focal Trio 11
        { 61, { 45.0, true, 0.90, { { 120.0, 0.5, 1.0 }, { 3000.0, -0.5, 3.0 } }, 0.0, 30000.0 } },   // Genelec 1032C
        { 144, { 56.0, true, 0.95, { { 95.0, 0.9, 1.3 }, { 2800.0, -0.7, 2.8 } }, 0.2, 28000.0 } },   // Genelec 8030C
        { 13, { 44.0, true, 0.85, { { 260.0, 0.4, 1.2 }, { 1700.0, -0.8, 2.0 } }, 0.6, 40000.0 } },   // Focal Twin 6BE
        { 16, { 39.0, true, 0.92, { { 100.0, 1.0, 1.2 }, { 4200.0, 0.7, 2.0 } }, -0.3, 27000.0 } },   // Kali LP8
        { 29, { 27.0, true, 0.95, { { 60.0, 1.8, 1.0 }, { 1200.0, -0.8, 1.5 } }, -1.2, 24000.0 } },   // Augspurger Solo 15
        { 32, { 62.0, false, 0.75, { { 140.0, 1.0, 1.1 }, { 2600.0, -0.5, 3.0 } }, 0.5, 45000.0 } },  // Eve SC203
        { 44, { 40.0, true, 0.88, { { 90.0, 0.7, 1.0 }, { 2000.0, -0.6, 2.2 } }, -0.2, 30000.0 } },   // Dynaudio BM15A
        { 47, { 33.0, true, 0.82, { { 70.0, 1.2, 1.0 }, { 1000.0, 0.6, 0.9 } }, -0.8, 22000.0 } },    // Meyer 815
    };
    return designs;
}

double monitorMagnitude (const MonitorDesign& d, double f)
{
    Complex h = 1.0;
    if (d.fourthOrder)
        h *= highPass2 (f, d.highPassHz, 0.54) * highPass2 (f, d.highPassHz, d.lowQ * 1.31 / 0.707);
    else
        h *= highPass2 (f, d.highPassHz, d.lowQ);
    for (auto& p : d.peaks)
        h *= peak (f, p.centre, p.gainDb, p.q);
    h *= highShelf (f, 3000.0, d.tiltDb);
    h *= lowPass2 (f, d.tweeterRollOffHz, 0.707);
    return std::abs (h);
}

//============================================================================== rooms
// A surface reflects with an amplitude falling from lo (bass) to hi (treble) around its transition: a
// first-order shelf, so the reflection stays causal and minimum phase.
struct Surface
{
    double lo, hi, transitionHz;

    Complex at (double f) const { return lo * highShelf (f, transitionHz, 20.0 * std::log10 (hi / lo)); }
};

constexpr int bandCount = 7; // octave bands 125 Hz .. 8 kHz
constexpr std::array<double, bandCount> bandCentres { 125, 250, 500, 1000, 2000, 4000, 8000 };

struct RoomDesign
{
    double lx, ly, lz;               // length (front to back), width, height in metres
    double listenerFromFront;        // metres from the front wall
    std::array<double, bandCount> t60;
    std::array<Surface, 6> surfaces; // front, back, right side (y = 0), left side (y = ly), floor, ceiling
    uint64_t seed;

    double volume() const { return lx * ly * lz; }
};

// Studio control rooms are treated rooms: short, fairly even decays of 0.2 to 0.4 s.
const RoomDesign& room (int studio)
{
    static const std::array<RoomDesign, 6> rooms { {
        // Music Friends Studio: mid-size mix room, absorptive rear, wooden floor.
        { 6.6, 5.4, 3.1, 2.5, { 0.36, 0.32, 0.29, 0.28, 0.27, 0.25, 0.22 },
          { { { 0.75, 0.55, 900 }, { 0.55, 0.30, 400 }, { 0.70, 0.50, 1200 }, { 0.70, 0.50, 1200 },
              { 0.90, 0.80, 3000 }, { 0.60, 0.35, 700 } } }, 0x51a7e11dULL },
        // Spitfire Studio: smaller production room.
        { 5.8, 4.6, 2.8, 2.2, { 0.31, 0.28, 0.26, 0.25, 0.24, 0.22, 0.20 },
          { { { 0.72, 0.50, 800 }, { 0.50, 0.28, 350 }, { 0.66, 0.46, 1000 }, { 0.66, 0.46, 1000 },
              { 0.88, 0.78, 2500 }, { 0.58, 0.32, 600 } } }, 0x7e3b29c4ULL },
        // Live Room: a larger, livelier space.
        { 9.2, 7.4, 4.2, 3.6, { 0.46, 0.42, 0.39, 0.37, 0.35, 0.32, 0.28 },
          { { { 0.85, 0.70, 1500 }, { 0.80, 0.62, 1200 }, { 0.82, 0.66, 1400 }, { 0.82, 0.66, 1400 },
              { 0.92, 0.85, 4000 }, { 0.75, 0.55, 1000 } } }, 0x1d4e5f60ULL },
        // Echo Bar Studio A: a non-environment room, hard front, everything else absorbing.
        { 6.0, 5.0, 3.0, 2.3, { 0.26, 0.23, 0.21, 0.20, 0.19, 0.18, 0.16 },
          { { { 0.85, 0.75, 2000 }, { 0.35, 0.15, 250 }, { 0.50, 0.25, 500 }, { 0.50, 0.25, 500 },
              { 0.88, 0.80, 3000 }, { 0.40, 0.18, 300 } } }, 0x2b9c0e77ULL },
        // Echo Bar Studio B.
        { 5.6, 4.5, 2.9, 2.6, { 0.34, 0.31, 0.28, 0.27, 0.26, 0.24, 0.21 },
          { { { 0.74, 0.52, 900 }, { 0.56, 0.32, 420 }, { 0.68, 0.48, 1100 }, { 0.68, 0.48, 1100 },
              { 0.90, 0.80, 3000 }, { 0.60, 0.36, 700 } } }, 0x63f0aa19ULL },
        // Diamond Control Room: a large console room.
        { 8.2, 6.8, 3.6, 3.2, { 0.42, 0.38, 0.35, 0.33, 0.31, 0.29, 0.25 },
          { { { 0.80, 0.62, 1100 }, { 0.62, 0.38, 500 }, { 0.75, 0.56, 1300 }, { 0.75, 0.56, 1300 },
              { 0.91, 0.82, 3500 }, { 0.66, 0.42, 800 } } }, 0x0c55d3b2ULL },
    } };
    return rooms[(size_t) studio];
}

struct Placement
{
    int studio;
    double azimuthDeg;   // positive: to the listener's left
    double elevationDeg;
    double distance;     // metres from the listener's head
};

// Room-response asset types: the studio, and where the speaker stands. Unit 0 (the left input channel)
// plays the speaker at +azimuth, unit 1 the one at -azimuth.
const std::map<int, Placement>& roomPlacements()
{
    static const std::map<int, Placement> placements {
        { 121, { 0, 30, 0, 1.9 } },   { 120, { 0, -30, 0, 1.9 } },   // PMC AML 2 mains
        { 124, { 0, 30, 0, 1.25 } },  { 123, { 0, -30, 0, 1.25 } },  // Unity on the console bridge
        { 65, { 1, 45, 0, 1.7 } },    { 66, { 1, -45, 0, 1.7 } },    // Focal Trio 11
        { 62, { 1, 30, 0, 1.4 } },    { 63, { 1, -30, 0, 1.4 } },    // Genelec 1032C
        { 133, { 2, 30, 0, 1.6 } },   { 132, { 2, -30, 0, 1.6 } },   // Live Room, 30 .. 90 degrees
        { 135, { 2, 45, 0, 1.6 } },   { 134, { 2, -45, 0, 1.6 } },
        { 137, { 2, 60, 0, 1.6 } },   { 136, { 2, -60, 0, 1.6 } },
        { 139, { 2, 65, 0, 1.6 } },   { 138, { 2, -65, 0, 1.6 } },
        { 141, { 2, 80, 0, 1.6 } },   { 140, { 2, -80, 0, 1.6 } },
        { 143, { 2, 90, 0, 1.6 } },   { 142, { 2, -90, 0, 1.6 } },
        { 15, { 3, 30, 0, 1.5 } },    { 14, { 3, -30, 0, 1.5 } },    // Focal Twin 6BE
        { 18, { 3, 30, 15, 1.9 } },   { 17, { 3, -30, 15, 1.9 } },   // Kali LP8, raised
        { 145, { 3, 110, 0, 1.5 } },  { 146, { 3, -110, 0, 1.5 } },  // the room's surround pair
        { 31, { 4, 30, 0, 2.2 } },    { 30, { 4, -30, 0, 2.2 } },    // Augspurger Solo 15 mains
        { 34, { 4, 15, 0, 0.9 } },    { 33, { 4, -15, 0, 0.9 } },    // Eve SC203 near-fields
        { 46, { 5, 30, 0, 1.7 } },    { 45, { 5, -30, 0, 1.7 } },    // Dynaudio BM15A
        { 49, { 5, 30, 15, 2.6 } },   { 48, { 5, -30, 15, 2.6 } },   // Meyer 815 soffit mains
    };
    return placements;
}

struct Vec
{
    double x, y, z;
    Vec operator+ (Vec o) const { return { x + o.x, y + o.y, z + o.z }; }
    Vec operator- (Vec o) const { return { x - o.x, y - o.y, z - o.z }; }
    Vec operator* (double s) const { return { x * s, y * s, z * s }; }
    double dot (Vec o) const { return x * o.x + y * o.y + z * o.z; }
    double length() const { return std::sqrt (dot (*this)); }
    Vec unit() const { return *this * (1.0 / length()); }
};

// Spherical-head ear model: a first-order head-shadow filter (1 + j alpha w / 2w0) / (1 + j w / 2w0),
// w0 = c / a, whose alpha falls from 2 facing the ear to 0.1 at 150 degrees from it (evaluated in the
// room rendering below), and the arrival-time offset of an ear for a source at angle theta from that
// ear's axis.
double earDelay (double theta)
{
    return theta < M_PI / 2 ? -headRadius / speedOfSound * std::cos (theta)
                            : headRadius / speedOfSound * (theta - M_PI / 2);
}

// A monitor beams its treble forward: off axis a first-order shelf above 1.5 kHz lowers the treble,
// behind it by about 14 dB (evaluated in the room rendering below).

// Directivity factor per band, for the level of the diffuse field.
constexpr std::array<double, bandCount> directivityFactor { 1.5, 1.8, 2.3, 3.0, 4.0, 5.5, 7.0 };

double airAbsorptionDbPerMetre (double f)
{
    const double k = f / 1000.0;
    return 0.0011 * k * k;
}

// Smooth power-complementary octave bands (squares sum to one).
double bandWeight (int band, double f)
{
    const double x = std::log2 (std::max (f, 1.0) / bandCentres[0]);
    const double d = x - band;
    if ((band == 0 && d <= 0) || (band == bandCount - 1 && d >= 0))
        return 1.0;
    if (std::abs (d) >= 1.0)
        return 0.0;
    const double c = std::cos (0.5 * M_PI * d);
    return c; // amplitude; its square is the power share
}

// Deterministic Gaussian numbers keyed by (seed, stream, bin): the same bin in Hz draws the same value at
// every rate, so the variants share one diffuse tail.
uint64_t mix (uint64_t z)
{
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

Complex gaussian (uint64_t seed, uint64_t stream, uint64_t bin)
{
    const uint64_t a = mix (seed ^ mix (stream * 0x100000001b3ULL ^ mix (bin)));
    const uint64_t b = mix (a);
    const double u1 = ((a >> 11) + 0.5) * (1.0 / 9007199254740992.0);
    const double u2 = ((b >> 11) + 0.5) * (1.0 / 9007199254740992.0);
    const double r = std::sqrt (-std::log (u1)); // E|z|^2 = 1
    return std::polar (r, 2.0 * M_PI * u2);
}

struct ImageSource
{
    double delay[2];            // seconds after the direct sound reaches the head centre, per ear
    double theta[2];            // angle from each ear's axis
    double gain;                // distance law relative to the direct sound
    double cosOffAxis;          // emission angle against the monitor's axis
    double extraPath;           // metres beyond the direct path
    std::array<int, 6> hits;    // reflections per surface
};

struct RoomGeometry
{
    std::vector<ImageSource> images;
    double firstArrival = 0, lateOnset = 0;
};

RoomGeometry imageSources (const RoomDesign& r, const Placement& p, int maxOrder)
{
    // Room axes: x from the front wall backwards, y across, z up. The listener faces the front wall.
    const Vec listener { r.listenerFromFront, r.ly / 2.0, 1.2 };
    const Vec forward { -1, 0, 0 }, left { 0, 1, 0 }, up { 0, 0, 1 };
    const double az = p.azimuthDeg * M_PI / 180.0, el = p.elevationDeg * M_PI / 180.0;
    const Vec towardsSpeaker = forward * (std::cos (el) * std::cos (az)) + left * (std::cos (el) * std::sin (az)) + up * std::sin (el);
    const Vec source = listener + towardsSpeaker * p.distance;
    const Vec axis = (listener - source).unit();
    const Vec leftEar = left, rightEar = left * -1.0;

    RoomGeometry g;
    std::vector<double> onsets;
    g.firstArrival = 1.0e9;
    const double dims[3] = { r.lx, r.ly, r.lz };
    const double src[3] = { source.x, source.y, source.z };

    for (int nx = -maxOrder; nx <= maxOrder; ++nx)
        for (int ny = -maxOrder; ny <= maxOrder; ++ny)
            for (int nz = -maxOrder; nz <= maxOrder; ++nz)
                for (int u = 0; u < 8; ++u)
                {
                    const int n[3] = { nx, ny, nz };
                    const int ub[3] = { u & 1, (u >> 1) & 1, (u >> 2) & 1 };
                    std::array<int, 6> hits {};
                    double pos[3];
                    int order = 0;
                    for (int a = 0; a < 3; ++a)
                    {
                        pos[a] = (1 - 2 * ub[a]) * src[a] + 2.0 * n[a] * dims[a];
                        hits[(size_t) (2 * a)] = std::abs (n[a] - ub[a]);  // wall at 0
                        hits[(size_t) (2 * a + 1)] = std::abs (n[a]);      // wall at the far side
                        order += hits[(size_t) (2 * a)] + hits[(size_t) (2 * a + 1)];
                    }
                    if (order == 0 || order > maxOrder)
                        continue;

                    const Vec image { pos[0], pos[1], pos[2] };
                    const Vec toImage = image - listener;
                    const double dist = toImage.length();
                    const Vec dir = toImage.unit();

                    // The path leaves the real monitor in the mirrored direction of its last leg.
                    Vec emitted = (listener - image).unit();
                    if ((hits[0] + hits[1]) % 2) emitted.x = -emitted.x;
                    if ((hits[2] + hits[3]) % 2) emitted.y = -emitted.y;
                    if ((hits[4] + hits[5]) % 2) emitted.z = -emitted.z;

                    ImageSource s {};
                    s.gain = p.distance / dist;
                    s.extraPath = dist - p.distance;
                    s.cosOffAxis = std::clamp (emitted.dot (axis), -1.0, 1.0);
                    s.hits = { hits[0], hits[1], hits[2], hits[3], hits[4], hits[5] };
                    for (int e = 0; e < 2; ++e)
                    {
                        const Vec ear = e == 0 ? leftEar : rightEar;
                        s.theta[e] = std::acos (std::clamp (dir.dot (ear), -1.0, 1.0));
                        s.delay[e] = s.extraPath / speedOfSound + earDelay (s.theta[e]);
                    }
                    g.firstArrival = std::min (g.firstArrival, s.extraPath / speedOfSound);
                    if (order >= 2)
                        onsets.push_back (s.extraPath / speedOfSound);
                    g.images.push_back (s);
                }

    // The diffuse tail fades in from the first reflection and is complete once most second- and
    // third-order reflections have arrived.
    std::sort (onsets.begin(), onsets.end());
    g.lateOnset = onsets.empty() ? g.firstArrival * 3 : onsets[onsets.size() * 3 / 4];
    return g;
}

Channels renderRoom (const RoomDesign& r, const Placement& p, uint64_t seed, int sampleRate, int frames)
{
    const int n = (int) std::lround (sampleRate * gridPeriod);
    const int bins = n / 2;
    const double nyquist = sampleRate / 2.0;
    const double binHz = 1.0 / gridPeriod;
    Fft fft (n);

    const RoomGeometry geometry = imageSources (r, p, 3);

    // Early reflections, summed per ear in the frequency domain.
    std::vector<Complex> ears[2] = { std::vector<Complex> ((size_t) bins + 1), std::vector<Complex> ((size_t) bins + 1) };
    std::vector<Complex> walls ((size_t) bins + 1);
    std::array<std::vector<Complex>, 6> surface;
    for (int s = 0; s < 6; ++s)
    {
        surface[(size_t) s].resize ((size_t) bins + 1);
        for (int k = 0; k <= bins; ++k)
            surface[(size_t) s][(size_t) k] = r.surfaces[(size_t) s].at (k * binHz);
    }

    // Per-bin terms that do not depend on the reflection: air absorption per metre (as a natural log).
    std::vector<double> airPerMetre ((size_t) bins + 1);
    for (int k = 0; k <= bins; ++k)
        airPerMetre[(size_t) k] = -airAbsorptionDbPerMetre (k * binHz) * std::log (10.0) / 20.0;

    for (const auto& img : geometry.images)
    {
        // The directivity shelf and the two head-shadow filters, with their per-reflection constants
        // taken out of the loop: (1 + j a x) / (1 + j b x).
        const double shelf = std::sqrt (std::pow (10.0, -7.0 * (1.0 - img.cosOffAxis) / 20.0));
        auto firstOrder = [] (double a, double b, double x) { return (1.0 + j1 * (a * x)) / (1.0 + j1 * (b * x)); };
        double alpha[2];
        for (int e = 0; e < 2; ++e)
        {
            constexpr double alphaMin = 0.1, thetaMin = 150.0 * M_PI / 180.0;
            alpha[e] = (1.0 + alphaMin / 2.0) + (1.0 - alphaMin / 2.0) * std::cos (img.theta[e] / thetaMin * M_PI);
        }
        const double headScale = 2.0 * M_PI / (2.0 * speedOfSound / headRadius);

        for (int k = 0; k <= bins; ++k)
        {
            const double f = k * binHz;
            Complex w = img.gain * firstOrder (shelf, 1.0 / shelf, f / 1500.0) * std::exp (airPerMetre[(size_t) k] * img.extraPath);
            for (int s = 0; s < 6; ++s)
                for (int h = 0; h < img.hits[(size_t) s]; ++h)
                    w *= surface[(size_t) s][(size_t) k];
            walls[(size_t) k] = w;
        }

        for (int e = 0; e < 2; ++e)
        {
            const Complex step = std::polar (1.0, -2.0 * M_PI * binHz * img.delay[e]);
            Complex phase = 1.0;
            for (int k = 0; k <= bins; ++k)
            {
                ears[e][(size_t) k] += walls[(size_t) k] * firstOrder (alpha[e], 1.0, k * binHz * headScale) * phase;
                phase *= step;
            }
        }
    }

    // Pack left + j right into one inverse transform (both are spectra of real signals).
    std::vector<Complex> x ((size_t) n);
    auto packAndInvert = [&] (const std::vector<Complex>& a, const std::vector<Complex>& b) {
        std::fill (x.begin(), x.end(), Complex());
        for (int k = 0; k <= bins; ++k)
        {
            const double t = nyquistTaper (k * binHz, nyquist);
            const Complex av = a[(size_t) k] * t, bv = b[(size_t) k] * t;
            if (k == 0 || k == bins)
            {
                x[(size_t) k] = av.real() + j1 * bv.real();
                continue;
            }
            x[(size_t) k] = av + j1 * bv;
            x[(size_t) (n - k)] = std::conj (av) + j1 * std::conj (bv);
        }
        fft.inverse (x.data());
    };

    std::vector<double> out[2] = { std::vector<double> ((size_t) frames), std::vector<double> ((size_t) frames) };
    packAndInvert (ears[0], ears[1]);
    for (int i = 0; i < frames; ++i)
    {
        out[0][(size_t) i] = x[(size_t) i].real() / n;
        out[1][(size_t) i] = x[(size_t) i].imag() / n;
    }

    // Diffuse tail: per octave band, Gaussian noise with diffuse-field interaural coherence, shaped by an
    // exponential decay of that band's reverberation time. Its level follows the room's reverberant
    // energy against the direct sound at this distance (Sabine absorption, the monitor's directivity).
    const double t1 = geometry.firstArrival, t2 = std::max (geometry.lateOnset, t1 + 0.004);
    auto ramp = [&] (double t) {
        if (t <= t1) return 0.0;
        if (t >= t2) return 1.0;
        const double s = std::sin (0.5 * M_PI * (t - t1) / (t2 - t1));
        return s * s;
    };

    constexpr double earSpacing = 0.20; // effective distance for the coherence of the two ears
    for (int band = 0; band < bandCount; ++band)
    {
        const double t60 = r.t60[(size_t) band];
        const double absorptionArea = 0.161 * r.volume() / t60;
        const double reverberant = 16.0 * M_PI * p.distance * p.distance / (directivityFactor[(size_t) band] * absorptionArea);
        const double bandGain = std::sqrt (gridPeriod * reverberant * 13.82 / t60);

        std::vector<Complex> spectrum[2] = { std::vector<Complex> ((size_t) bins + 1), std::vector<Complex> ((size_t) bins + 1) };
        for (int k = 1; k < bins; ++k)
        {
            const double f = k * binHz;
            const double m = bandWeight (band, f);
            if (m == 0.0)
                continue;
            const double kd = 2.0 * M_PI * f * earSpacing / speedOfSound;
            const double coherence = std::sin (kd) / kd;
            const Complex a = gaussian (seed, (uint64_t) band * 2, (uint64_t) k);
            const Complex b = gaussian (seed, (uint64_t) band * 2 + 1, (uint64_t) k);
            spectrum[0][(size_t) k] = bandGain * m * a;
            spectrum[1][(size_t) k] = bandGain * m * (coherence * a + std::sqrt (1.0 - coherence * coherence) * b);
        }

        packAndInvert (spectrum[0], spectrum[1]);
        const double decay = 6.9078 / t60; // amplitude falls 60 dB in t60
        for (int i = 0; i < frames; ++i)
        {
            const double t = (double) i / sampleRate;
            const double env = std::sqrt (ramp (t)) * std::exp (-decay * t);
            out[0][(size_t) i] += env * x[(size_t) i].real() / n;
            out[1][(size_t) i] += env * x[(size_t) i].imag() / n;
        }
    }

    fadeOut (out[0], frames);
    fadeOut (out[1], frames);
    return toChannels (out[0], out[1], frames);
}

//============================================================================== headphones
enum class HeadphoneFamily { closedBack, openBack, inEar, neutral };

HeadphoneFamily familyOf (int model)
{
    switch (model)
    {
        case 0: case 6: case 12: case 14: case 20: return HeadphoneFamily::closedBack;
        case 13: case 17: return HeadphoneFamily::neutral; // IE-3 and IE-4: flat, shared with the fallback
        case 2: case 3: case 18: return HeadphoneFamily::inEar;
        default: return HeadphoneFamily::openBack;
    }
}

// How the model measures against the target, in dB. Each model of a family varies the family's
// typical features a little.
double measuredDb (int model, double f)
{
    const double v = ((model * 37) % 11) / 10.0 - 0.5; // -0.5 .. 0.5
    Complex h = 1.0;
    switch (familyOf (model))
    {
        case HeadphoneFamily::closedBack:
            h = lowShelf (f, 110.0, 2.5 + 1.5 * v) * peak (f, 250.0, 1.0, 1.0) * peak (f, 3300.0 + 400.0 * v, -3.5, 2.0)
                * peak (f, 7200.0 + 600.0 * v, 5.0, 4.0) * highShelf (f, 13000.0, -5.0);
            break;
        case HeadphoneFamily::openBack:
            h = highPass2 (f, 45.0 + 15.0 * v, 0.6) * peak (f, 1800.0, -1.2, 1.2) * peak (f, 5800.0 + 800.0 * v, 4.5, 3.5)
                * peak (f, 10000.0, -3.0, 3.0) * highShelf (f, 14000.0, -4.0);
            break;
        case HeadphoneFamily::inEar:
            h = lowShelf (f, 150.0, 5.0 + 1.5 * v) * peak (f, 2800.0 + 300.0 * v, -6.0, 1.4)
                * peak (f, 8200.0 + 700.0 * v, 6.0, 5.0) * highShelf (f, 15000.0, -6.0);
            break;
        case HeadphoneFamily::neutral:
            break;
    }
    return 20.0 * std::log10 (std::abs (h));
}

// The inverse of the measurement, 0 dB at 1 kHz, boosts bounded softly below the limit, cuts to 20 dB,
// the correction faded out above 18 kHz and a 10 Hz high-pass so no infrasonic boost remains.
double correctionMagnitude (int model, double f)
{
    double c = -(measuredDb (model, f) - measuredDb (model, 1000.0));
    c = c > 0 ? headphoneBoostLimitDb * std::tanh (c / headphoneBoostLimitDb) : -20.0 * std::tanh (-c / 20.0);
    if (f > 18000.0)
        c *= f >= 24000.0 ? 0.0 : 0.5 * (1.0 + std::cos (M_PI * (f - 18000.0) / 6000.0));
    return std::pow (10.0, c / 20.0) * std::abs (highPass2 (f, 10.0, 0.707));
}
} // namespace

bool isStudioResponseType (int assetType)
{
    return monitorDesigns().count (assetType) > 0;
}

Channels renderStudioResponse (int assetType, int sampleRate, int frames)
{
    const auto& design = monitorDesigns().at (assetType);
    const int n = (int) std::lround (sampleRate * gridPeriod);
    const double nyquist = sampleRate / 2.0;
    const double binHz = 1.0 / gridPeriod;

    std::vector<double> magnitude ((size_t) n / 2 + 1);
    for (size_t k = 0; k < magnitude.size(); ++k)
        magnitude[k] = monitorMagnitude (design, k * binHz) * nyquistTaper (k * binHz, nyquist);

    auto h = minimumPhaseResponse (magnitude, n);
    h.resize ((size_t) frames);
    fadeOut (h, frames);
    return toChannels (h, h, frames);
}

Channels renderRoomResponse (int assetType, int sampleRate, int frames)
{
    const auto& p = roomPlacements().at (assetType);
    return renderRoom (room (p.studio), p, room (p.studio).seed ^ mix ((uint64_t) assetType), sampleRate, frames);
}

double designReverbTime (int assetType)
{
    const auto& t = room (roomPlacements().at (assetType).studio).t60;
    return (t[2] + t[3] + t[4]) / 3.0;
}

Channels renderHeadphoneFilter (int headphoneType, int sampleRate, int frames)
{
    const int model = headphoneType < 21 ? headphoneType : headphoneType - 21;
    const bool stereo = headphoneType < 21;

    std::vector<double> h ((size_t) frames, 0.0);
    if (familyOf (model) == HeadphoneFamily::neutral)
    {
        h[0] = 1.0;
    }
    else
    {
        const int n = nextPowerOfTwo (2 * std::max (frames, 32768));
        const double binHz = (double) sampleRate / n;
        const double unity = correctionMagnitude (model, 1000.0);
        std::vector<double> magnitude ((size_t) n / 2 + 1);
        for (size_t k = 0; k < magnitude.size(); ++k)
            magnitude[k] = correctionMagnitude (model, k * binHz) / unity;
        auto full = minimumPhaseResponse (magnitude, n);
        std::copy (full.begin(), full.begin() + frames, h.begin());
        fadeOut (h, frames);
    }

    if (stereo)
        return toChannels (h, h, frames);

    Channels mono (1, std::vector<float> ((size_t) frames));
    for (int i = 0; i < frames; ++i)
        mono[0][(size_t) i] = (float) h[(size_t) i];
    return mono;
}
} // namespace assetgen
