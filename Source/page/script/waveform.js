// ---------------------------------------------------------------- waveform
// The fragment's waveform: 56 bars whose height, colour and glow follow the loudest sounding engine,
// redrawn a few times a second (less often with the archive open or in low performance).
// The window stays open for hours: between redraws nothing runs (a timer, not a loop of animation
// frames), a redraw writes only what changed, and nothing runs at all while the page is hidden.
function createWaveform({ page, el, archiveOpen, keeper }) {
    const { ENGINE_KEYS, now, clamp, numOr, setText, mirrorValue, easeInOut } = TalvorCommon;
    const BAR_COUNT = 56;
    const ENGINE_COLOURS = {
        erosion: ["#cc2a1a", "#f0ece8", "rgba(204,42,26,.34)"],
        scatter: ["#f0ece8", "#909090", "rgba(240,236,232,.20)"],
        rupture: ["#8b55ff", "#c9b8ff", "rgba(139,85,255,.34)"],
        mirror: ["#40a8ff", "#b8dcff", "rgba(64,168,255,.34)"],
        none: ["#383838", "#606060", "rgba(96,96,96,.10)"]
    };

    // Half a pixel of the 86 px bar: below that a resting bar is left as drawn.
    const RESTING_STEP = 0.5;

    let wavePhase = 0;
    let lastWaveDraw = -1e9;
    const bars = [];

    function buildWaveform() {
        const frag = document.createDocumentFragment();
        for (let i = 0; i < BAR_COUNT; i++) {
            const b = document.createElement("span");
            b.className = "fbar";
            const h = 4 + Math.random() * 18;
            const scale = (h / 86).toFixed(3);
            b.style.setProperty("--bar-scale", scale);
            frag.appendChild(b);
            bars.push({ node: b, cls: "fbar", h: h, scale: scale });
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
        const f3 = (v) => v.toFixed(3);
        setAreaVar("--wave-energy", f3(energy));
        setAreaVar("--wave-opacity", hasSignal ? f3(0.22 + 0.68 * energy) : "0");
        setAreaVar("--wave-readout-opacity", hasSignal ? "0.78" : "0");
        setAreaVar("--wave-halo-opacity", hasSignal ? f3(0.34 + 0.46 * energy) : "0.16");
        setAreaVar("--wave-line-opacity", hasSignal ? f3(0.22 + 0.38 * energy) : "0.16");
        setAreaVar("--wave-bloom-opacity", hasSignal ? f3(0.22 + 0.34 * energy) : "0.10");
        setAreaVar("--wave-bloom-scale", f3(0.74 + 0.28 * energy));
        setAreaVar("--bar-glow", (hasSignal ? 5 + 13 * energy : 1).toFixed(1) + "px");
        const colours = ENGINE_COLOURS[hasSignal ? dom : "none"];
        setAreaVar("--wave-accent", colours[0]);
        setAreaVar("--wave-accent-2", colours[1]);
        setAreaVar("--wave-glow", colours[2]);
        el.waveformArea.classList.toggle("has-signal", hasSignal);
        const ghost = page.waveActive && dom === "mirror" && fragValue("mirror") / 100 > 0.18 && !page.engineMuted.mirror;
        el.waveGhost.classList.toggle("active", ghost);
        driftGhost(ghost);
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
            const cls = "fbar" + (page.waveActive ? " active" : "") + " wave-" + dom + (domMuted ? " wave-muted" : "");
            // The resting waveform drifts by hundredths of a pixel per redraw: a bar is written when
            // its height has moved by a visible amount, or when it changes state.
            if (b.cls !== cls || (page.waveActive ? b.h !== h : Math.abs(b.h - h) >= RESTING_STEP)) {
                const scale = (h / 86).toFixed(3);
                if (b.scale !== scale) { b.node.style.setProperty("--bar-scale", scale); b.scale = scale; }
                b.h = h;
            }
            if (b.cls !== cls) { b.node.className = cls; b.cls = cls; }
        }
    }

    // The ghost drifts to scaleX .9 and opacity .6 and back over 6 s, easing in and out, from when
    // it shows; standing still in low performance.
    const GHOST_CYCLE_MS = 6000;
    let ghostSince = -1;
    function driftGhost(on) {
        if (!on) { ghostSince = -1; return; }
        const t = now();
        if (ghostSince < 0) ghostSince = t;
        const p = page.lowPerformance ? 0 : ((t - ghostSince) % GHOST_CYCLE_MS) / GHOST_CYCLE_MS;
        const e = easeInOut(p <= 0.5 ? p * 2 : (1 - p) * 2);
        const scale = (1 - 0.1 * e).toFixed(4), opacity = (1 - 0.4 * e).toFixed(3);
        if (scale !== ghostScale) { ghostScale = scale; el.waveGhost.style.setProperty("--ghost-scale", scale); }
        if (opacity !== ghostOpacity) { ghostOpacity = opacity; el.waveGhost.style.setProperty("--ghost-opacity", opacity); }
    }
    let ghostScale = "", ghostOpacity = "";
    // Custom properties on the area are inherited by every bar: written only when they change.
    const areaVars = {};
    function setAreaVar(name, value) {
        if (areaVars[name] === value) return;
        areaVars[name] = value;
        el.waveformArea.style.setProperty(name, value);
    }

    function waveInterval() {
        if (page.lowPerformance) return 1000;
        if (archiveOpen()) return 140;
        if (page.waveActive) return sounding() > 2 ? 82 : 66;
        return 210;
    }

    // A redraw happens in the first animation frame once the interval has passed since the last.
    // While the waveform moves (every 66 or 82 ms) the keeper steps with its redraws, 12 to 15 times
    // a second, and asks for no frame of its own. Otherwise a timer waits for whichever comes first,
    // the redraw or the keeper's next step, and when the two fall close together (the step up to
    // half its beat late, the redraw up to a frame late) they share a frame and so one repaint.
    // wake() measures the wait again when the state may have shortened it.
    const FRAME_MS = 1000 / 60;
    let timer = 0, frame = 0;
    function redraw() {
        frame = 0;
        const t = now();
        keeper.step(t);
        if (t - lastWaveDraw >= waveInterval()) {
            lastWaveDraw = t;
            if (!page.lowPerformance) wavePhase += page.waveActive ? 1 : 0.25;
            drawWaveform();
        }
        schedule();
    }
    function schedule() {
        if (timer || frame || document.hidden) return;
        const waveDue = lastWaveDraw + waveInterval(), keeperDue = keeper.nextDue();
        const apart = waveDue - keeperDue;
        let due;
        if (page.waveActive && !page.lowPerformance && !archiveOpen()) due = keeperDue === 0 ? 0 : waveDue;
        else if (apart >= -FRAME_MS && apart <= keeper.beatMs() / 2) due = Math.max(waveDue, keeperDue);
        else due = Math.min(waveDue, keeperDue);
        // a timer's wait is whole milliseconds and may end a fraction early: rounded up, plus one
        timer = setTimeout(() => { timer = 0; frame = requestAnimationFrame(redraw); }, Math.max(0, Math.ceil(due - now()) + 1));
    }
    function stop() {
        clearTimeout(timer);
        cancelAnimationFrame(frame);
        timer = frame = 0;
    }
    function wake() {
        if (timer) { clearTimeout(timer); timer = 0; }
        schedule();
    }
    function start() {
        document.addEventListener("visibilitychange", () => { if (document.hidden) stop(); else wake(); });
        schedule();
    }

    return { buildWaveform, start, wake, fragValue };
}
