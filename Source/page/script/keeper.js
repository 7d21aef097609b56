// ---------------------------------------------------------------- keeper motion
// The keeper picture's parts turn (spikes 26 s and 34 s the other way, dashed rings 18 s and 11 s,
// orbits 15, 21 and 28 s) and its core breathes over 5 s, in steps. The waveform's frame clock
// draws them (waveform.js): the Linux web view paints without a compositor and each repaint costs
// about the same whatever it holds, so a step shares its repaint with a waveform redraw when it can.
// Positions follow the page clock, so a late step loses no turn.
function createKeeperMotion({ page, el, archiveOpen }) {
    const { $, easeInOut } = TalvorCommon;
    // 15 steps a second; 10 while the picture rests at its faint .045 (no state class), where a
    // step of a few pixels is not seen.
    const beatMs = () => (el.keeperSvg.classList.length > 1 ? 1000 / 15 : 100);
    // A step this close to its beat is taken a little early, with the frame that is running anyway.
    const EARLY_MS = 10;
    // [element id, seconds per turn, clockwise]
    const TURNS = [["keeperSpikesA", 26, true], ["keeperSpikesB", 34, false], ["keeperRingA", 18, true], ["keeperRingB", 11, false],
                   ["keeperOrbitA", 15, true], ["keeperOrbitB", 21, false], ["keeperOrbitC", 28, true]];
    const BREATH_MS = 5000;

    let parts = null, core = null;
    let shownAt = -Infinity;   // the page-clock time the drawn step shows; NaN when at rest

    // In low performance the picture stands at rest; under the open archive it waits where it is.
    function still() { return page.lowPerformance; }
    function paused() { return archiveOpen(); }

    // Draws the step for time t; false when it is already shown.
    function step(t) {
        if (!parts) {
            parts = TURNS.map(([id, seconds, cw]) => ({ node: $(id), ms: seconds * 1000, sign: cw ? 1 : -1 }));
            core = $("keeperCore");
        }
        if (still()) {
            if (Number.isNaN(shownAt)) return false;
            shownAt = NaN;
            for (const p of parts) p.node.removeAttribute("transform");
            core.removeAttribute("transform");
            core.removeAttribute("opacity");
            return true;
        }
        const ms = beatMs();
        const at = Math.floor((t + EARLY_MS) / ms) * ms;
        // (never back, when the beat has just become longer)
        if (at <= shownAt || paused()) return false;
        shownAt = at;
        for (const p of parts) {
            const deg = p.sign * 360 * ((at % p.ms) / p.ms);
            p.node.setAttribute("transform", "rotate(" + deg.toFixed(2) + " 120 120)");
        }
        // ease-in-out to scale 1.14 and opacity .8 at half the breath, and back
        const x = (at % BREATH_MS) / BREATH_MS;
        const e = easeInOut(x <= 0.5 ? x * 2 : (1 - x) * 2);
        const s = 1 + 0.14 * e;
        core.setAttribute("transform", "translate(120 120) scale(" + s.toFixed(4) + ") translate(-120 -120)");
        core.setAttribute("opacity", (1 - 0.2 * e).toFixed(4));
        return true;
    }

    // When the next step is due (page clock); Infinity while the picture stands still.
    function nextDue() {
        if (still()) return Number.isNaN(shownAt) ? Infinity : 0;
        if (paused()) return Infinity;
        return Number.isFinite(shownAt) ? shownAt + beatMs() - EARLY_MS : 0;
    }

    return { step, nextDue, beatMs };
}
