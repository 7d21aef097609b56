// talvor_wav_compare: compares two sound files channel by channel, over their common channels
// and frames, or over a window of seconds.
//
//   talvor_wav_compare A.wav B.wav [--window START-END]
//
// Prints "identical: yes|no", "difference rms: X", "max difference: X" and
// "non-finite samples in B: N".
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// One file read whole: samples holds frames * channels floats, stored frame by frame.
struct Sound
{
    std::vector<float> samples; // interleaved
    int channels = 0, rate = 0;
    long frames = 0;
};

// Exits with status 1 when the file cannot be opened; otherwise the whole file is read into memory
// at once.
Sound load (const char* path)
{
    SF_INFO info {};
    SNDFILE* file = sf_open (path, SFM_READ, &info);
    if (file == nullptr)
    {
        std::fprintf (stderr, "talvor_wav_compare: cannot read %s\n", path);
        std::exit (1);
    }
    Sound s;
    s.channels = info.channels;
    s.rate = info.samplerate;
    s.frames = (long) info.frames;
    s.samples.resize ((size_t) info.frames * (size_t) info.channels);
    sf_readf_float (file, s.samples.data(), info.frames);
    sf_close (file);
    return s;
}
} // namespace

int main (int argc, char** argv)
{
    // Only two files, or two files followed by --window and its value, are accepted; anything else
    // exits with status 2.
    if (argc != 3 && ! (argc == 5 && std::string (argv[3]) == "--window"))
    {
        std::fprintf (stderr, "usage: talvor_wav_compare A.wav B.wav [--window START-END]\n");
        return 2;
    }
    const auto a = load (argv[1]);
    const auto b = load (argv[2]);
    // Only the sample rates must match. Channel counts and lengths may differ, and the comparison
    // then covers what both files have.
    if (a.rate != b.rate)
    {
        std::fprintf (stderr, "talvor_wav_compare: sample rates differ (%d, %d)\n", a.rate, b.rate);
        return 1;
    }

    long first = 0, last = std::min (a.frames, b.frames);
    if (argc == 5)
    {
        double start = 0.0, end = 0.0;
        if (std::sscanf (argv[4], "%lf-%lf", &start, &end) != 2 || start < 0.0 || end <= start)
        {
            std::fprintf (stderr, "talvor_wav_compare: bad window %s\n", argv[4]);
            return 2;
        }
        // Seconds become frames at A's rate and are clamped to the shorter file. For 1-2 at 48000
        // Hz this gives frames 48000 to 96000. A window past the end compares nothing and reports
        // identical: no.
        first = std::min (last, (long) std::lround (start * a.rate));
        last = std::min (last, (long) std::lround (end * a.rate));
    }

    const int channels = std::min (a.channels, b.channels);
    double sumSquares = 0.0, maxDifference = 0.0;
    long nonFinite = 0, differing = 0;
    for (long i = first; i < last; ++i)
        for (int ch = 0; ch < channels; ++ch)
        {
            const float x = a.samples[(size_t) i * (size_t) a.channels + (size_t) ch];
            const float y = b.samples[(size_t) i * (size_t) b.channels + (size_t) ch];
            // A non-finite sample in B is counted and left out of the sums, though it still counts
            // in the RMS divisor.
            if (! std::isfinite (y))
            {
                ++nonFinite;
                continue;
            }
            const double d = (double) y - (double) x;
            differing += x != y;
            sumSquares += d * d;
            maxDifference = std::max (maxDifference, std::abs (d));
        }

    // The floor of 1 keeps an empty range from dividing by zero.
    const double count = std::max (1.0, (double) (last - first) * channels);
    std::printf ("compared frames: %ld\n", last - first);
    std::printf ("identical: %s\n", differing == 0 && nonFinite == 0 && last > first ? "yes" : "no");
    std::printf ("difference rms: %.6f\n", std::sqrt (sumSquares / count));
    std::printf ("max difference: %.6f\n", maxDifference);
    std::printf ("non-finite samples in B: %ld\n", nonFinite);
    return 0;
}
