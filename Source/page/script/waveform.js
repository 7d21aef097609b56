// ---------------------------------------------------------------- waveform
// The fragment's waveform: 56 bars whose height, colour and glow follow the loudest sounding engine,
// redrawn a few times a second (less often with the archive open or in low performance).
function createWaveform({ page, el, archiveOpen }) {
    const { ENGINE_KEYS, now, clamp, numOr, setText, mirrorValue } = TalvorCommon;
    const BAR_COUNT = 56;
    const ENGINE_COLOURS = {
        erosion: ["#cc2a1a", "#f0ece8", "rgba(204,42,26,.34)"],
        scatter: ["#f0ece8", "#909090", "rgba(240,236,232,.20)"],
        rupture: ["#8b55ff", "#c9b8ff", "rgba(139,85,255,.34)"],
        mirror: ["#40a8ff", "#b8dcff", "rgba(64,168,255,.34)"],
        none: ["#383838", "#606060", "rgba(96,96,96,.10)"]
    };

    let wavePhase = 0;
    let lastWaveDraw = -1e9;
    const bars = [];

    function buildWaveform() {
        const frag = document.createDocumentFragment();
        for (let i = 0; i < BAR_COUNT; i++) {
            const b = document.createElement("span");
            b.className = "fbar";
            b.style.setProperty("--bar-scale", ((4 + Math.random() * 18) / 86).toFixed(3));
            frag.appendChild(b);
            bars.push({ node: b, cls: "fbar" });
        }
        el.waveform.appendChild(frag);
    }

    function fragValue(k) {
        if (!page.cur) return 0;
        return k === "mirror" ? mirrorValue(page.cur) : numOr(page.cur[k], 0);
    }

    function sounding() {
        let n = 0;
        if (page.cur) for (const k of ENGINE_KEYS) if (!page.engineMuted[k] && fragValue(k) > 0) n++;
        return n;
    }

    function drawWaveform() {
        let dom = "none", best = 0;
        if (page.cur) {
            for (const k of ENGINE_KEYS) {
                const v = page.engineMuted[k] ? 0 : fragValue(k);
                if (v > best) { best = v; dom = k; }
            }
            if (best <= 0) dom = "none";
        }
        const hasSignal = !page.hostBypassed && page.waveActive && dom !== "none" && best > 0;
        const energy = hasSignal ? Math.min(1, best / 100) : 0;
        const st = el.waveformArea.style;
        const f3 = (v) => v.toFixed(3);
        st.setProperty("--wave-energy", f3(energy));
        st.setProperty("--wave-opacity", hasSignal ? f3(0.22 + 0.68 * energy) : "0");
        st.setProperty("--wave-readout-opacity", hasSignal ? "0.78" : "0");
        st.setProperty("--wave-halo-opacity", hasSignal ? f3(0.34 + 0.46 * energy) : "0.16");
        st.setProperty("--wave-line-opacity", hasSignal ? f3(0.22 + 0.38 * energy) : "0.16");
        st.setProperty("--wave-bloom-opacity", hasSignal ? f3(0.22 + 0.34 * energy) : "0.10");
        st.setProperty("--wave-bloom-scale", f3(0.74 + 0.28 * energy));
        st.setProperty("--bar-glow", (hasSignal ? 5 + 13 * energy : 1).toFixed(1) + "px");
        const colours = ENGINE_COLOURS[hasSignal ? dom : "none"];
        st.setProperty("--wave-accent", colours[0]);
        st.setProperty("--wave-accent-2", colours[1]);
        st.setProperty("--wave-glow", colours[2]);
        el.waveformArea.classList.toggle("has-signal", hasSignal);
        el.waveGhost.classList.toggle("active", page.waveActive && dom === "mirror" && fragValue("mirror") / 100 > 0.18 && !page.engineMuted.mirror);
        setText(el.waveReadout, hasSignal ? (dom === "rupture" ? "VEIL" : dom.toUpperCase()) + " / " + Math.round(best) : "NO SIGNAL");

        const er = fragValue("erosion") / 100, sc = fragValue("scatter") / 100, ru = fragValue("rupture") / 100, mi = fragValue("mirror") / 100;
        const atMax = page.cur ? numOr(page.cur.enginesAtMax, 0) : 0;
        const phase = wavePhase;
        const step = Math.max(2, Math.round(10 - 7 * ru));
        const domMuted = dom !== "none" && page.engineMuted[dom];
        for (let i = 0; i < BAR_COUNT; i++) {
            let h;
            if (page.waveActive) {
                const x = i / 55;
                const n = Math.sin(0.61 * i + phase * (0.045 + 0.05 * sc)) + 0.55 * Math.sin(0.19 * i + 0.021 * phase)
                        + 0.85 * mi * Math.sin(0.07 * i - 0.016 * phase);
                const ruptureShape = ru > 0.02 ? (i % step === 0 ? 1.35 : 0.78) : 1;
                const erosionShape = 1 + 0.32 * er * Math.abs(Math.sin(0.43 * i));
                const centreDip = 0.72 + 0.56 * Math.abs(x - 0.5);
                const special = atMax >= 4 ? (i % 2 === 1 ? 1.8 : 0.55) : atMax === 2 ? 0.72 + 0.35 * Math.sin(0.05 * phase + i) : 1;
                h = clamp((10 + 44 * energy * Math.abs(n)) * ruptureShape * erosionShape * centreDip * special, 4, 86);
            } else {
                h = 3 + 14 * Math.abs(Math.sin(0.37 * i + 0.01 * phase));
            }
            const b = bars[i];
            b.node.style.setProperty("--bar-scale", (h / 86).toFixed(3));
            const cls = "fbar" + (page.waveActive ? " active" : "") + " wave-" + dom + (domMuted ? " wave-muted" : "");
            if (b.cls !== cls) { b.node.className = cls; b.cls = cls; }
        }
    }

    function waveInterval() {
        if (page.lowPerformance) return 1000;
        if (archiveOpen()) return 140;
        if (page.waveActive) return sounding() > 2 ? 82 : 66;
        return 210;
    }

    function waveLoop() {
        const t = now();
        if (t - lastWaveDraw >= waveInterval()) {
            lastWaveDraw = t;
            if (!page.lowPerformance) wavePhase += page.waveActive ? 1 : 0.25;
            drawWaveform();
        }
        requestAnimationFrame(waveLoop);
    }

    return { buildWaveform, waveLoop, fragValue };
}
