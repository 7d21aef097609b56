// talvor_lv2_probe: looks at an installed LV2 plug-in through lilv, the LV2 reference library
// that jalv, Ardour and Carla load plug-ins with.
//
//   talvor_lv2_probe describe URI          its parameters (one a line: ID<TAB>LABEL<TAB>MIN<TAB>MAX<TAB>DEFAULT)
//                                          and whether its event input takes MIDI
//   talvor_lv2_probe save-state URI DIR    instantiates it, runs a few blocks and saves its state
//                                          into DIR/state.ttl, as a host saves a project
//
// The plug-in is found on LV2_PATH as every lilv host finds it.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// These are the probe's fixed run settings. sampleRate goes to instantiation and to the sampleRate
// option. blockLength is both the announced block size and the frame count of every run.
// atomCapacity is the body space, in bytes, of each atom port buffer.
constexpr double sampleRate = 48000.0;
constexpr uint32_t blockLength = 512;
constexpr uint32_t atomCapacity = 65536;

// Prints to stderr and exits with status 1. Since it never returns, callers skip their own cleanup
// on that path.
[[noreturn]] void die (const std::string& message)
{
    std::fprintf (stderr, "talvor_lv2_probe: %s\n", message.c_str());
    std::exit (1);
}

// The URID map a host provides: each URI gets the next number.
struct UridMap
{
    // URID n is uris[n - 1], so numbers start at 1 and 0, which LV2 reserves for no URID, is never
    // handed out.
    std::vector<std::string> uris;

    // A linear search over the URIs seen so far: a repeated URI gets its first number back and a
    // new one is appended. Mapping A, B, then A again yields 1, 2, 1.
    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<UridMap*> (handle);
        for (size_t i = 0; i < self.uris.size(); ++i)
            if (self.uris[i] == uri)
                return (LV2_URID) (i + 1);
        self.uris.emplace_back (uri);
        return (LV2_URID) self.uris.size();
    }

    static const char* unmap (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        auto& self = *static_cast<UridMap*> (handle);
        // Numbers out of range, including 0, give null.
        return urid >= 1 && urid <= self.uris.size() ? self.uris[urid - 1].c_str() : nullptr;
    }
};

// Owns the lilv world for the whole command. plugin points into that world, so it is usable only
// while the World lives.
struct World
{
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;

    explicit World (const char* uri)
    {
        // The world must load its bundles before a lookup by URI can find the plug-in.
        lilv_world_load_all (world);
        LilvNode* node = lilv_new_uri (world, uri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
        lilv_node_free (node);
        if (plugin == nullptr)
            die (std::string ("no LV2 plug-in ") + uri + " on LV2_PATH");
    }

    ~World() { lilv_world_free (world); }

    // The caller owns the returned node and frees it with lilv_node_free.
    LilvNode* uri (const char* text) const { return lilv_new_uri (world, text); }
};

// Reads the first object of subject and predicate from the loaded data as a float. When there is
// none it returns a NaN, which printf then prints as nan.
float numberOf (const LilvWorld* world, const LilvNode* subject, const char* predicateUri)
{
    LilvNode* predicate = lilv_new_uri (const_cast<LilvWorld*> (world), predicateUri);
    LilvNode* value = lilv_world_get (const_cast<LilvWorld*> (world), subject, predicate, nullptr);
    const float number = value != nullptr ? lilv_node_as_float (value) : std::nanf ("");
    lilv_node_free (value);
    lilv_node_free (predicate);
    return number;
}

int describe (const char* uri)
{
    World w (uri);
    LilvNode* writable = w.uri (LV2_PATCH__writable);
    LilvNode* label = w.uri (LILV_NS_RDFS "label");
    // Asking the plug-in (not the world) makes lilv load its data files first.
    LilvNodes* parameters = lilv_plugin_get_value (w.plugin, writable);

    // Parameter IDs under the plug-in's own URI are shortened: with plug-in URI U, the parameter
    // U:gain prints as gain. rfind at position 0 is a starts-with test, and other URIs print
    // whole.
    const std::string prefix = std::string (uri) + ":";
    LILV_FOREACH (nodes, i, parameters)
    {
        const LilvNode* parameter = lilv_nodes_get (parameters, i);
        std::string id = lilv_node_as_uri (parameter);
        if (id.rfind (prefix, 0) == 0)
            id = id.substr (prefix.size());
        // A parameter without an rdfs:label gets an empty LABEL column.
        LilvNode* name = lilv_world_get (w.world, parameter, label, nullptr);
        std::printf ("parameter\t%s\t%s\t%g\t%g\t%g\n", id.c_str(), name != nullptr ? lilv_node_as_string (name) : "",
                     (double) numberOf (w.world, parameter, LV2_CORE__minimum),
                     (double) numberOf (w.world, parameter, LV2_CORE__maximum),
                     (double) numberOf (w.world, parameter, LV2_CORE__default));
        lilv_node_free (name);
    }

    LilvNode* atomPort = w.uri (LV2_ATOM__AtomPort);
    LilvNode* inputPort = w.uri (LV2_CORE__InputPort);
    LilvNode* midiEvent = w.uri (LV2_MIDI__MidiEvent);
    bool midi = false;
    for (uint32_t p = 0; p < lilv_plugin_get_num_ports (w.plugin); ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (w.plugin, p);
        // Only atom input ports count. The answer is yes when any of them declares support for
        // MIDI events.
        if (lilv_port_is_a (w.plugin, port, atomPort) && lilv_port_is_a (w.plugin, port, inputPort))
            midi = midi || lilv_port_supports_event (w.plugin, port, midiEvent);
    }
    std::printf ("midi input: %s\n", midi ? "yes" : "no");

    lilv_node_free (midiEvent);
    lilv_node_free (inputPort);
    lilv_node_free (atomPort);
    lilv_nodes_free (parameters);
    lilv_node_free (label);
    lilv_node_free (writable);
    return 0;
}

// The port value callback for state saving. It reports no value for every port, so the saved state
// holds only what the plug-in stores itself.
const void* noPortValue (const char*, void*, uint32_t* size, uint32_t* type)
{
    *size = *type = 0;
    return nullptr;
}

int saveState (const char* uri, const char* dir)
{
    World w (uri);
    UridMap urids;
    LV2_URID_Map map { &urids, UridMap::map };
    LV2_URID_Unmap unmap { &urids, UridMap::unmap };

    // The option entries point at these locals, so they must stay alive as long as the instance
    // can read its options, which here is until the function returns.
    const int32_t block = (int32_t) blockLength;
    const float rate = (float) sampleRate;
    const LV2_URID intType = UridMap::map (&urids, LV2_ATOM__Int);
    const LV2_URID floatType = UridMap::map (&urids, LV2_ATOM__Float);
    // Min, max and nominal block length all equal blockLength, matching the boundedBlockLength
    // feature below. The all-zero last entry ends the list, as LV2 options arrays require.
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, LV2_BUF_SIZE__maxBlockLength), sizeof (block), intType, &block },
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, LV2_BUF_SIZE__minBlockLength), sizeof (block), intType, &block },
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, LV2_BUF_SIZE__nominalBlockLength), sizeof (block), intType, &block },
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, LV2_CORE_PREFIX "sampleRate"), sizeof (rate), floatType, &rate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };

    LV2_Feature mapFeature { LV2_URID__map, &map };
    LV2_Feature unmapFeature { LV2_URID__unmap, &unmap };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // The feature list is null-terminated. It is passed again to state creation, so the plug-in's
    // save sees the same URID map.
    const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    LilvInstance* instance = lilv_plugin_instantiate (w.plugin, sampleRate, features);
    if (instance == nullptr)
        die ("the plug-in did not instantiate");

    // Every port gets a buffer: silence in, defaults on the controls, empty event sequences.
    const uint32_t portCount = lilv_plugin_get_num_ports (w.plugin);
    // Buffers are indexed by port number and sized once here. connect_port keeps raw pointers into
    // them, so none of these vectors may be resized afterwards.
    std::vector<std::vector<float>> audio (portCount);
    std::vector<float> controls (portCount, 0.0f);
    std::vector<std::unique_ptr<uint64_t[]>> atoms (portCount);
    LilvNode* audioPort = w.uri (LV2_CORE__AudioPort);
    LilvNode* controlPort = w.uri (LV2_CORE__ControlPort);
    LilvNode* atomPort = w.uri (LV2_ATOM__AtomPort);
    LilvNode* inputPort = w.uri (LV2_CORE__InputPort);
    std::vector<float> defaults (portCount);
    // Only the defaults are requested. A port without a default gets a NaN, which is replaced by 0
    // below.
    lilv_plugin_get_port_ranges_float (w.plugin, nullptr, nullptr, defaults.data());

    const LV2_URID sequenceType = UridMap::map (&urids, LV2_ATOM__Sequence);
    const LV2_URID chunkType = UridMap::map (&urids, LV2_ATOM__Chunk);
    // Runs before every block. An input sequence is cut to its body header, meaning no events. An
    // output gets type Chunk and the full atomCapacity, telling the plug-in how much it may write.
    const auto resetAtoms = [&]
    {
        for (uint32_t p = 0; p < portCount; ++p)
            if (atoms[p] != nullptr)
            {
                auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atoms[p].get());
                const bool input = lilv_port_is_a (w.plugin, lilv_plugin_get_port_by_index (w.plugin, p), inputPort);
                sequence->atom.size = input ? (uint32_t) sizeof (LV2_Atom_Sequence_Body) : atomCapacity;
                sequence->atom.type = input ? sequenceType : chunkType;
                sequence->body.unit = 0;
                sequence->body.pad = 0;
            }
    };

    for (uint32_t p = 0; p < portCount; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (w.plugin, p);
        if (lilv_port_is_a (w.plugin, port, audioPort))
        {
            audio[p].assign (blockLength, 0.0f);
            lilv_instance_connect_port (instance, p, audio[p].data());
        }
        else if (lilv_port_is_a (w.plugin, port, controlPort))
        {
            controls[p] = std::isnan (defaults[p]) ? 0.0f : defaults[p];
            lilv_instance_connect_port (instance, p, &controls[p]);
        }
        else if (lilv_port_is_a (w.plugin, port, atomPort))
        {
            // 64-bit words give the 8-byte alignment atoms need. The count is (65536 + 16) / 8 + 1
            // = 8195 words, or 65560 bytes, covering the sequence header plus atomCapacity; the
            // trailing () zero-fills it.
            atoms[p].reset (new uint64_t[(atomCapacity + sizeof (LV2_Atom_Sequence)) / sizeof (uint64_t) + 1]());
            lilv_instance_connect_port (instance, p, atoms[p].get());
        }
        else
            lilv_instance_connect_port (instance, p, nullptr);
    }

    lilv_instance_activate (instance);
    // Twenty blocks of 512 frames, 10240 frames or about 0.21 s at 48 kHz, are run before the
    // state is taken.
    for (int i = 0; i < 20; ++i)
    {
        resetAtoms();
        lilv_instance_run (instance, blockLength);
    }

    // The scratch, copy, link and save directories are all DIR. The flags declare the state plain
    // data and portable.
    LilvState* state = lilv_state_new_from_instance (w.plugin, instance, &map, nullptr, dir, dir, dir, noPortValue,
                                                     nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
    if (state == nullptr)
        die ("the plug-in gave no state");
    // Writes DIR/state.ttl. A non-zero result is reported only after the instance is shut down and
    // freed.
    const int saved = lilv_state_save (w.world, &map, &unmap, state, nullptr, dir, "state.ttl");
    lilv_state_free (state);

    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
    lilv_node_free (inputPort);
    lilv_node_free (atomPort);
    lilv_node_free (controlPort);
    lilv_node_free (audioPort);
    if (saved != 0)
        die (std::string ("cannot save the state into ") + dir);
    std::printf ("state saved: %s/state.ttl\n", dir);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 3 && std::strcmp (argv[1], "describe") == 0)
        return describe (argv[2]);
    if (argc == 4 && std::strcmp (argv[1], "save-state") == 0)
        return saveState (argv[2], argv[3]);
    std::fprintf (stderr, "usage: talvor_lv2_probe describe URI | save-state URI DIR\n");
    return 2;
}
