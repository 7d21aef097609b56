// talvor_jack_tape: plays a sound file into JACK ports and records other ports, sample-aligned,
// so that a JACK host such as jalv can be tested like a tape machine feeding a plug-in.
//
//   talvor_jack_tape --input IN.wav [--input MORE.wav ...] --output OUT.wav --play PORT,... --record PORT,...
//                    [--midi-to PORT --note NOTE@ON[-OFF] ...] [--tail SECONDS] [--timeout SECONDS]
//
// The inputs' channels, in order, go to the --play ports (ports past them get silence); a later
// input is cut or padded to the first one's length. The --record ports are written to OUT as
// 32-bit float, as long as the first input plus the tail. Player
// and recorder are separate JACK clients, so JACK runs player, host and recorder in that order
// within one cycle; the recorder checks it starts in the player's first cycle, so the output
// is aligned with the input to the sample. Notes are sent at their times from the input's start.
// The server is JACK's default one (JACK_DEFAULT_SERVER picks another).
#include <jack/jack.h>
#include <jack/midiport.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
// One MIDI message to send, with frame counted from the first sample of the input, so a note at
// 0.5 s on a 48000 Hz input sits at frame 24000.
struct NoteEvent
{
    jack_nframes_t frame;
    unsigned char bytes[3];
};

// Filled by parse. Options that may repeat (--input, --note) add to their list, while a repeated
// --play or --record replaces the earlier list.
struct Options
{
    std::string output, midiTo;
    std::vector<std::string> inputs, play, record;
    std::vector<std::string> notes;
    double tailSeconds = 0.0, timeoutSeconds = 60.0;
};

// State shared by the main thread and the two JACK process callbacks. Each input channel is a
// vector of exactly inputFrames samples, and each record port has a vector of exactly
// outputFrames, so the callbacks never index past them.
struct Tape
{
    std::vector<std::vector<float>> in, out;
    std::vector<NoteEvent> events; // sorted by frame
    jack_nframes_t inputFrames = 0, outputFrames = 0;

    std::vector<jack_port_t*> playPorts, recordPorts;
    jack_port_t* midiPort = nullptr;
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;

    // armed is set by main once the ports are connected. started and startFrame are set by the
    // player on its first armed cycle. done is set by the recorder and ends main's wait. The
    // outOfStep pair carries a failure back to main.
    std::atomic<bool> armed { false }, started { false }, done { false }, outOfStep { false };
    std::atomic<jack_nframes_t> startFrame { 0 }, outOfStepAt { 0 };
    // Written only by the recorder callback. Main reads it after done is seen or once the clients
    // are closed.
    jack_nframes_t recorded = 0;
};

[[noreturn]] void die (const std::string& message)
{
    std::fprintf (stderr, "talvor_jack_tape: %s\n", message.c_str());
    std::exit (1);
}

// Splits on commas and drops empty pieces, so "a,,b," gives {"a","b"} and "" gives nothing.
std::vector<std::string> splitCommas (const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size())
    {
        const auto comma = text.find (',', start);
        const auto end = comma == std::string::npos ? text.size() : comma;
        if (end > start)
            parts.push_back (text.substr (start, end - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return parts;
}

// Runs in JACK's process thread for the player client and writes one cycle of audio and MIDI.
int playerProcess (jack_nframes_t n, void* arg)
{
    auto& tape = *static_cast<Tape*> (arg);

    // Every play port is silenced first, including ports beyond the inputs' channels and the
    // frames past the input's end, so they carry silence rather than stale buffer contents.
    for (size_t ch = 0; ch < tape.playPorts.size(); ++ch)
        std::memset (jack_port_get_buffer (tape.playPorts[ch], n), 0, sizeof (float) * n);

    void* midi = tape.midiPort != nullptr ? jack_port_get_buffer (tape.midiPort, n) : nullptr;
    if (midi != nullptr)
        jack_midi_clear_buffer (midi);

    // Until main arms the tape, the ports stay silent and no start frame is taken.
    if (! tape.armed.load (std::memory_order_acquire))
        return 0;

    // The first armed cycle records its frame time as the tape's origin. The release store lets
    // the recorder, which loads started with acquire, also see startFrame.
    const auto now = jack_last_frame_time (tape.player);
    if (! tape.started.load (std::memory_order_relaxed))
    {
        tape.startFrame.store (now, std::memory_order_relaxed);
        tape.started.store (true, std::memory_order_release);
    }

    // Cycles count up from 0 by n frames each. For example, with n = 256 the third armed cycle has
    // position 512. The unsigned subtraction stays correct even when the frame counter wraps.
    const auto position = now - tape.startFrame.load (std::memory_order_relaxed);

    for (size_t ch = 0; ch < tape.playPorts.size() && ch < tape.in.size(); ++ch)
    {
        auto* buffer = static_cast<float*> (jack_port_get_buffer (tape.playPorts[ch], n));
        for (jack_nframes_t i = 0; i < n; ++i)
            if (position + i < tape.inputFrames)
                buffer[i] = tape.in[ch][position + i];
    }

    // An event falls in this cycle when its frame is in [position, position + n). It is written at
    // its offset within the cycle. A note at frame 48000 with n = 256 lands in the cycle at 47872,
    // at offset 128.
    if (midi != nullptr)
        for (const auto& e : tape.events)
            if (e.frame >= position && e.frame < position + n)
                jack_midi_event_write (midi, e.frame - position, e.bytes, 3);

    return 0;
}

// Runs in JACK's process thread for the recorder client and copies the --record ports into out.
int recorderProcess (jack_nframes_t n, void* arg)
{
    auto& tape = *static_cast<Tape*> (arg);
    if (! tape.started.load (std::memory_order_acquire) || tape.done.load (std::memory_order_relaxed))
        return 0;

    // On the recorder's first active cycle, position must be 0, the cycle in which the player
    // started. After that it must equal the frames already recorded, so every sample lines up with
    // the input sample played in the same cycle.
    const auto position = jack_last_frame_time (tape.recorder) - tape.startFrame.load (std::memory_order_relaxed);
    if (position != tape.recorded)
    {
        // Not in step with the player (a cycle ran the recorder first, or a cycle was missed).
        tape.outOfStepAt.store (position);
        tape.outOfStep.store (true);
        tape.done.store (true, std::memory_order_release);
        return 0;
    }

    // The last cycle may be partial. For example, 72000 frames at n = 256 leaves 64 frames for the
    // final cycle, so the copy never runs past out's end.
    const auto count = std::min<jack_nframes_t> (n, tape.outputFrames - tape.recorded);
    for (size_t ch = 0; ch < tape.recordPorts.size(); ++ch)
    {
        const auto* buffer = static_cast<const float*> (jack_port_get_buffer (tape.recordPorts[ch], n));
        std::memcpy (tape.out[ch].data() + tape.recorded, buffer, sizeof (float) * count);
    }

    tape.recorded += count;
    if (tape.recorded >= tape.outputFrames)
        tape.done.store (true, std::memory_order_release);
    return 0;
}

// JackNoStartServer makes the open fail when no server is running, instead of starting one.
jack_client_t* openClient (const char* name)
{
    jack_status_t status {};
    auto* client = jack_client_open (name, JackNoStartServer, &status);
    if (client == nullptr)
        die (std::string ("cannot reach the JACK server as ") + name + " (status " + std::to_string ((int) status) + ")");
    return client;
}

// Waits for a port of another client to appear (the host may still be starting).
void waitForPort (jack_client_t* client, const std::string& name, double timeoutSeconds)
{
    // The deadline is counted separately for each port, so the total wait can exceed one timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (timeoutSeconds);
    while (jack_port_by_name (client, name.c_str()) == nullptr)
    {
        if (std::chrono::steady_clock::now() > deadline)
            die ("no JACK port " + name);
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
}

// A host registers its ports before it activates, and JACK refuses to connect the ports of an
// inactive client: the connection is tried again until the host is running.
void connect (jack_client_t* client, const std::string& from, const std::string& to, double timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (timeoutSeconds);
    for (;;)
    {
        const int error = jack_connect (client, from.c_str(), to.c_str());
        // EEXIST means the ports are already connected, which counts as success.
        if (error == 0 || error == EEXIST)
            return;
        if (std::chrono::steady_clock::now() > deadline)
            die ("cannot connect " + from + " to " + to);
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
}

// Every option takes the next argument as its value. A trailing option with no value ends the
// program. Non-numeric --tail or --timeout values read as 0.
Options parse (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            die ("missing value after " + arg);
        const std::string value = argv[++i];
        if (arg == "--input") o.inputs.push_back (value);
        else if (arg == "--output") o.output = value;
        else if (arg == "--play") o.play = splitCommas (value);
        else if (arg == "--record") o.record = splitCommas (value);
        else if (arg == "--midi-to") o.midiTo = value;
        else if (arg == "--note") o.notes.push_back (value);
        else if (arg == "--tail") o.tailSeconds = std::atof (value.c_str());
        else if (arg == "--timeout") o.timeoutSeconds = std::atof (value.c_str());
        else die ("unknown option " + arg);
    }
    if (o.inputs.empty() || o.output.empty() || o.play.empty() || o.record.empty())
        die ("--input, --output, --play and --record are needed");
    if (! o.notes.empty() && o.midiTo.empty())
        die ("--note needs --midi-to");
    return o;
}

// "NOTE@ON" or "NOTE@ON-OFF", times in seconds from the input's start.
void addNote (Tape& tape, const std::string& text, double rate)
{
    // off stays -1 when only "NOTE@ON" is given. That case, and any off not after on, sends no
    // note-off.
    int note = 0;
    double on = 0.0, off = -1.0;
    // sscanf returning fewer than 2 fields means the note or the on time is missing.
    if (std::sscanf (text.c_str(), "%d@%lf-%lf", &note, &on, &off) < 2 || note < 0 || note > 127 || on < 0.0)
        die ("bad --note " + text);
    tape.events.push_back ({ (jack_nframes_t) std::llround (on * rate), { 0x90, (unsigned char) note, 100 } });
    if (off > on)
        tape.events.push_back ({ (jack_nframes_t) std::llround (off * rate), { 0x80, (unsigned char) note, 0 } });
}
} // namespace

// JACK callbacks are set before activation. The tape is armed only after every connection is made,
// and its data is read only after both clients are closed.
int main (int argc, char** argv)
{
    const auto options = parse (argc, argv);
    Tape tape;

    // info keeps the first input's format. Its rate and length set the tape for every later input.
    SF_INFO info {};
    for (const auto& input : options.inputs)
    {
        SF_INFO fileInfo {};
        SNDFILE* file = sf_open (input.c_str(), SFM_READ, &fileInfo);
        if (file == nullptr)
            die ("cannot read " + input + ": " + sf_strerror (nullptr));
        // sndfile returns frames interleaved, and the loop below splits them into one vector per
        // channel.
        std::vector<float> interleaved ((size_t) fileInfo.frames * (size_t) fileInfo.channels);
        const auto framesRead = sf_readf_float (file, interleaved.data(), fileInfo.frames);
        sf_close (file);
        if (framesRead != fileInfo.frames)
            die ("cannot read all of " + input);

        if (tape.in.empty())
        {
            info = fileInfo;
            tape.inputFrames = (jack_nframes_t) info.frames;
        }
        else if (fileInfo.samplerate != info.samplerate)
            die (input + " is not at the first input's sample rate");

        // Channels are appended in input order, so a stereo file followed by a mono file feeds
        // play ports 1, 2 and 3. A later input's channel is zero-padded or cut to inputFrames.
        for (int ch = 0; ch < fileInfo.channels; ++ch)
        {
            std::vector<float> channel (tape.inputFrames, 0.0f);
            for (jack_nframes_t i = 0; i < tape.inputFrames && i < (jack_nframes_t) fileInfo.frames; ++i)
                channel[i] = interleaved[(size_t) i * (size_t) fileInfo.channels + (size_t) ch];
            tape.in.push_back (std::move (channel));
        }
    }

    // For example, 48000 input frames with --tail 0.5 at 48000 Hz gives 72000 output frames.
    tape.outputFrames = tape.inputFrames + (jack_nframes_t) std::llround (options.tailSeconds * info.samplerate);
    tape.out.assign (options.record.size(), std::vector<float> (tape.outputFrames, 0.0f));
    for (const auto& note : options.notes)
        addNote (tape, note, info.samplerate);

    tape.player = openClient ("talvor_tape_play");
    tape.recorder = openClient ("talvor_tape_record");
    // Samples are played and recorded frame for frame with no resampling, so the server's rate
    // must equal the input's.
    if ((int) jack_get_sample_rate (tape.player) != info.samplerate)
        die ("the JACK server runs at " + std::to_string (jack_get_sample_rate (tape.player)) + " Hz, the input is at "
             + std::to_string (info.samplerate) + " Hz");

    // Play ports are named out_1, out_2 and so on. The i-th one is connected to the i-th --play
    // port.
    for (size_t i = 0; i < options.play.size(); ++i)
        tape.playPorts.push_back (jack_port_register (tape.player, ("out_" + std::to_string (i + 1)).c_str(),
                                                      JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
    for (size_t i = 0; i < options.record.size(); ++i)
        tape.recordPorts.push_back (jack_port_register (tape.recorder, ("in_" + std::to_string (i + 1)).c_str(),
                                                        JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    if (! options.midiTo.empty())
        tape.midiPort = jack_port_register (tape.player, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);

    jack_set_process_callback (tape.player, playerProcess, &tape);
    jack_set_process_callback (tape.recorder, recorderProcess, &tape);
    // Both clients must be active before jack_connect can join their ports to the host's.
    if (jack_activate (tape.player) != 0 || jack_activate (tape.recorder) != 0)
        die ("cannot activate the JACK clients");

    for (size_t i = 0; i < options.play.size(); ++i)
    {
        waitForPort (tape.player, options.play[i], options.timeoutSeconds);
        connect (tape.player, jack_port_name (tape.playPorts[i]), options.play[i], options.timeoutSeconds);
    }
    for (size_t i = 0; i < options.record.size(); ++i)
    {
        waitForPort (tape.recorder, options.record[i], options.timeoutSeconds);
        connect (tape.recorder, options.record[i], jack_port_name (tape.recordPorts[i]), options.timeoutSeconds);
    }
    if (tape.midiPort != nullptr)
    {
        waitForPort (tape.player, options.midiTo, options.timeoutSeconds);
        connect (tape.player, jack_port_name (tape.midiPort), options.midiTo, options.timeoutSeconds);
    }

    // Connections reach the running graph a cycle or two later.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    // This release store pairs with the player's acquire, so the player sees the finished setup
    // before it takes the start frame.
    tape.armed.store (true, std::memory_order_release);

    // This timeout starts only after connecting, so it measures the recording alone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (options.timeoutSeconds);
    while (! tape.done.load (std::memory_order_acquire))
    {
        if (std::chrono::steady_clock::now() > deadline)
            die ("timed out after " + std::to_string (tape.recorded) + " of " + std::to_string (tape.outputFrames) + " frames");
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    // Deactivating stops both callbacks before tape.out is read and before tape goes out of scope.
    jack_deactivate (tape.player);
    jack_deactivate (tape.recorder);
    jack_client_close (tape.player);
    jack_client_close (tape.recorder);

    // An out-of-step recording is rejected without writing a file.
    if (tape.outOfStep.load())
        die ("the recorder did not run in step with the player (at frame " + std::to_string (tape.outOfStepAt.load())
             + " of the input, having recorded " + std::to_string (tape.recorded) + "): the output would not be aligned");

    SF_INFO outInfo {};
    outInfo.samplerate = info.samplerate;
    outInfo.channels = (int) options.record.size();
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* outFile = sf_open (options.output.c_str(), SFM_WRITE, &outInfo);
    if (outFile == nullptr)
        die ("cannot write " + options.output + ": " + sf_strerror (nullptr));
    // Each record port becomes one channel: sample i of port ch goes to index i × ports + ch.
    std::vector<float> outInterleaved ((size_t) tape.outputFrames * options.record.size());
    for (jack_nframes_t i = 0; i < tape.outputFrames; ++i)
        for (size_t ch = 0; ch < options.record.size(); ++ch)
            outInterleaved[(size_t) i * options.record.size() + ch] = tape.out[ch][i];
    // A short write is treated as failure, and the process exits without closing the file.
    if (sf_writef_float (outFile, outInterleaved.data(), tape.outputFrames) != (sf_count_t) tape.outputFrames)
        die ("cannot write " + options.output);
    sf_close (outFile);

    std::printf ("recorded %u frames from %zu ports\n", tape.outputFrames, options.record.size());
    return 0;
}
