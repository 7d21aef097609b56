// ---------------------------------------------------------------- page state
// What several parts of the page read and write. The rendering fills most of it from each state
// document; presses change it ahead of the next document. Every part is handed this one object;
// anything only one part needs stays inside that part.
function createPageState() {
    const { ENGINE_KEYS, DEFAULT_NOTES, DEFAULT_CCS } = TalvorCommon;
    return {
        // from the state document
        ps: "idle",                      // cycle state: "idle", "fracturing", "liminal", "deciding"
        hostBypassed: false,
        selectedRemnantIndex: -1,
        remnants: [],                    // normalised rows (TalvorCommon.normaliseRemnant)
        cur: null,                       // the fragment shown, or null
        engineMuted: { erosion: false, scatter: false, rupture: false, mirror: false },
        engineLocked: { erosion: false, scatter: false, rupture: false, mirror: false },
        fracturePending: false,          // FRACTURE armed, waiting for the next grid point of the host's timeline
        fractureTiming: 0,               // index into TalvorCommon.FRACTURE_TIMINGS
        history: { count: 0, position: -1, canBack: false, canForward: false },  // the fracture history; position -1: not on an entry
        undo: { count: 0, name: "" },    // deletions that can be undone, and the name of the next one restored
        soloEngine: null,                // engine key, or null
        preSoloMutes: null,
        engineOrder: ENGINE_KEYS.slice(),
        deltaMode: false,
        morphMode: false,
        mutePersistence: true,
        livePerformanceMode: false,
        globalMix: 100,
        globalMixCeiling: 100,
        liveMidiNotes: DEFAULT_NOTES.slice(),
        liveMidiCcs: DEFAULT_CCS.slice(),

        // the page's own
        talvorResultActiveUntil: 0,      // page clock (ms) until which a result animation owns the buttons
        waveActive: false,               // the waveform draws a fragment
        uiScalePercent: 100,
        lowPerformance: false,
        engineDrag: null,                // an engine cell pressed or being dragged
        pressesSwallowedUntil: 0,        // a dialog just closed by a press: the rest of a double-click reaches nothing
        remnantMouseState: null,         // an archive row pressed and not yet released
        archiveInteractionUntil: 0,      // page clock (ms) until which documents do not redraw the archive

        // the archive's merge selection, drawn by the archive and changed by its row edits
        mergeMode: false,
        mergeSelection: [],              // remnants' keys, at most four
        mergeActionPending: false,
        severActionPending: false
    };
}
