// ---------------------------------------------------------------- common
// The page's vocabulary: the product's identity, engine keys and the markup's ids for them, level
// names, and the small pure helpers every part uses. No state and no element is kept here.
const TalvorCommon = (function () {
    // The version is filled in by the build from the project's version (cmake/TalvorPage.cmake).
    const TALVOR_VERSION = "@TALVOR_VERSION@";
    const TALVOR_SITE_URL = "https://vonmir-audio.example/talvor/";
    const ENGINE_KEYS = ["erosion", "scatter", "rupture", "mirror"];
    const ENGINE_CELL_IDS = { erosion: "mErosion", scatter: "mScatter", rupture: "mRupture", mirror: "mMirror" };
    const ENGINE_VALUE_IDS = { erosion: "pErosion", scatter: "pScatter", rupture: "pRupture", mirror: "pVeil" };
    const COLLECTIONS = ["DEFAULT", "VOCALS", "DRUMS", "BASS", "PADS", "ATMOS", "TEXTURE", "RUINED"];
    const LEVEL_NAMES = ["NULL", "TRACE", "LOW", "MEDIUM", "HIGH", "EXTREME", "VOID", "SINGULARITY"];
    const ENGINE_NAMES = { erosion: "Erosion", scatter: "Scatter", rupture: "Veil", mirror: "Mirror" };
    // Live MIDI note roles: fracture, offer, delta, morph, mute x4, solo x4, lock x4 (engine order).
    const DEFAULT_NOTES = [36, 37, 38, 39, 40, 41, 42, 43, 48, 49, 50, 51, 44, 45, 46, 47];
    const NOTES_BEFORE_LOCKS = 12;
    // The fracture timing's choices, by the index the plug-in reports and takes.
    const FRACTURE_TIMINGS = ["Immediate", "1/16", "1/8", "1/4", "1/2", "1 Bar"];
    const DEFAULT_CCS = [1, 74, 71];

    const $ = (id) => document.getElementById(id);
    const root = document.documentElement;
    const now = () => performance.now();
    const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
    const isNum = (v) => typeof v === "number" && isFinite(v);
    const numOr = (v, fallback) => (isNum(v) ? v : fallback);
    const strOf = (v) => (typeof v === "string" ? v : (v === undefined || v === null ? "" : String(v)));

    function levelIndexFor(v) {
        if (!isNum(v) || v <= 0) return 0;
        if (v < 10) return 1;
        if (v < 30) return 2;
        if (v < 50) return 3;
        if (v < 70) return 4;
        if (v < 90) return 5;
        if (v < 100) return 6;
        return 7;
    }
    const levelName = (v) => LEVEL_NAMES[levelIndexFor(v)];
    const levelClass = (name) => "lv-" + name.toLowerCase();

    function setText(node, text) { if (node.textContent !== text) node.textContent = text; }

    // CSS ease-in-out, cubic-bezier(.42, 0, .58, 1), for 0 <= x <= 1: x(u) solved by bisection, then y(u).
    function easeInOut(x) {
        let lo = 0, hi = 1, u = x;
        for (let i = 0; i < 24; i++) {
            u = (lo + hi) / 2;
            const bx = 3 * (1 - u) * (1 - u) * u * 0.42 + 3 * (1 - u) * u * u * 0.58 + u * u * u;
            if (bx < x) lo = u; else hi = u;
        }
        return 3 * (1 - u) * u * u + u * u * u;
    }

    function normaliseEngineOrder(list) {
        // the usual form, four distinct indices, without the general pass
        if (Array.isArray(list) && list.length === 4) {
            const a = list[0], b = list[1], c = list[2], d = list[3];
            if (isIndex(a) && isIndex(b) && isIndex(c) && isIndex(d) && a !== b && a !== c && a !== d && b !== c && b !== d && c !== d) {
                return [ENGINE_KEYS[a], ENGINE_KEYS[b], ENGINE_KEYS[c], ENGINE_KEYS[d]];
            }
        }
        const out = [];
        if (Array.isArray(list)) {
            for (const item of list) {
                let key = null;
                if (typeof item === "number" && Number.isInteger(item) && item >= 0 && item <= 3) key = ENGINE_KEYS[item];
                else if (typeof item === "string") {
                    const k = item.trim().toLowerCase();
                    key = k === "veil" ? "rupture" : (ENGINE_KEYS.indexOf(k) >= 0 ? k : null);
                }
                if (key && out.indexOf(key) < 0) out.push(key);
            }
        }
        for (const k of ENGINE_KEYS) if (out.indexOf(k) < 0) out.push(k);
        return out.slice(0, 4);
    }
    const isIndex = (v) => typeof v === "number" && Number.isInteger(v) && v >= 0 && v <= 3;
    const orderIndices = (order) => order.map((k) => ENGINE_KEYS.indexOf(k));
    const isDefaultOrder = (order) => order.every((k, i) => k === ENGINE_KEYS[i]);

    function mirrorValue(o) {
        if (!o) return 0;
        const m = o.mirror;
        return isNum(m) ? m : numOr(o.veil, 0);
    }

    function fallbackWave(index) {
        const k = (Number.isInteger(index) ? index : 0) + 1;
        const out = [];
        for (let i = 0; i < 28; i++) out.push(6 + Math.abs(Math.sin((i + 1) * k * 0.73)) * 20);
        return out;
    }

    function normaliseRemnant(r, position) {
        const src = r && typeof r === "object" ? r : {};
        const index = Number.isInteger(src.index) ? src.index : position;
        let collection = strOf(src.collection).trim().toUpperCase() || "DEFAULT";
        if (COLLECTIONS.indexOf(collection) < 0) collection = "DEFAULT";
        let fate = strOf(src.fate).trim().toUpperCase();
        let origin = strOf(src.origin).trim().toUpperCase();
        if (origin === "BOUND" || (origin === "" && fate === "BOUND")) origin = "MORPHED";
        if (origin !== "MORPHED" && origin !== "MERGED") origin = "";
        if (fate !== "SCARRED" && fate !== "EXTINCT") fate = "";
        const mirror = mirrorValue(src);
        let wave;
        if (Array.isArray(src.waveData)) {
            const w = src.waveData, n = w.length;
            wave = new Array(n);
            for (let i = 0; i < n; i++) { const v = w[i]; wave[i] = typeof v === "number" && v >= 0 && v <= 40 ? v : clamp(numOr(+v, 0), 0, 40); }
        } else wave = fallbackWave(index);
        return {
            index: index,
            name: strOf(src.name),
            date: strOf(src.date),
            time: strOf(src.time),
            collection: collection,
            origin: origin,
            fate: fate,
            stableKey: strOf(src.stableKey),
            morphSourceKey: strOf(src.morphSourceKey),
            morphSourceName: strOf(src.morphSourceName),
            hiddenByMerge: src.hiddenByMerge === true,
            mergedSourceCount: numOr(src.mergedSourceCount, 0),
            maxMix: isNum(src.maxMix) ? clamp(src.maxMix, 0, 100) : 100,
            fav: typeof src.fav === "boolean" ? src.fav : src.isFavourite === true,
            invalid: src.invalid === true,
            erosion: numOr(src.erosion, 0),
            scatter: numOr(src.scatter, 0),
            rupture: numOr(src.rupture, 0),
            mirror: mirror,
            veil: mirror,
            engineOrder: normaliseEngineOrder(src.engineOrder),
            waveData: wave
        };
    }

    function fragmentFromRecord(r) {
        const f = { valid: true, erosion: r.erosion, scatter: r.scatter, rupture: r.rupture, mirror: r.veil, veil: r.veil, levels: {} };
        let atMax = 0;
        for (const k of ENGINE_KEYS) if (f[k] >= 100) atMax++;
        f.enginesAtMax = atMax;
        for (const k of ENGINE_KEYS.concat(["veil"])) { const n = levelName(f[k]); f.levels[k] = { name: n, cls: levelClass(n) }; }
        return f;
    }

    // Keyboard focus follows a dialog: into it when it opens (onto the dialog itself, so that Tab
    // goes on to its first control and incoming documents are not held as they are while a field
    // has focus), and back to where it was when it closes.
    const dialogOpeners = new Map();
    function focusIntoDialog(overlay, returnTo) {
        const a = returnTo || document.activeElement;
        dialogOpeners.set(overlay, a && a !== document.body && !overlay.contains(a) ? a : null);
        const target = overlay.querySelector(".modal");
        if (!target) return;
        if (!target.hasAttribute("tabindex")) target.setAttribute("tabindex", "-1");
        target.focus({ preventScroll: true });
    }
    function focusOutOfDialog(overlay) {
        const opener = dialogOpeners.get(overlay);
        dialogOpeners.delete(overlay);
        const a = document.activeElement;
        if (a && a !== document.body && !overlay.contains(a)) return;
        if (opener && opener.isConnected) opener.focus({ preventScroll: true });
        else if (a && overlay.contains(a)) a.blur();
    }

    // A live MIDI array of the full length, or of the shorter length from before roles were added
    // (the added roles then keep their defaults); null for anything else.
    function readLiveArray(arr, defaults, shorterLength) {
        const n = Array.isArray(arr) ? arr.length : -1;
        if (n !== defaults.length && n !== shorterLength) return null;
        return defaults.map((d, i) => (i < n && isNum(arr[i]) ? clamp(Math.trunc(arr[i]), 0, 127) : d));
    }
    const readLiveNotes = (arr) => readLiveArray(arr, DEFAULT_NOTES, NOTES_BEFORE_LOCKS);
    const readLiveCcs = (arr) => readLiveArray(arr, DEFAULT_CCS);

    return {
        TALVOR_VERSION, TALVOR_SITE_URL, ENGINE_KEYS, ENGINE_CELL_IDS, ENGINE_VALUE_IDS, ENGINE_NAMES, COLLECTIONS, LEVEL_NAMES,
        DEFAULT_NOTES, DEFAULT_CCS, FRACTURE_TIMINGS,
        $, root, now, clamp, isNum, numOr, strOf, levelName, levelClass, setText, easeInOut,
        normaliseEngineOrder, orderIndices, isDefaultOrder, mirrorValue, normaliseRemnant, fragmentFromRecord,
        readLiveNotes, readLiveCcs, focusIntoDialog, focusOutOfDialog
    };
})();
