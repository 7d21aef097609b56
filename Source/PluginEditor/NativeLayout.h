/*
 * Turns a window size into the rectangle of every control and drawn region, using integer
 * arithmetic only, so layout, painting and hit-testing all compute the same positions without
 * storing them. MainViewLayout clamps the header, footer and side-column sizes, then splits the
 * centre between the two sides into four engine columns. ArchivePanelLayout splits the panel into
 * four filter columns and works out a pill width and how many list rows fit. Both are small value
 * types, built anew from width and height wherever a position is needed.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace talvor
{
// Where everything of the native interface sits, from the window's width and height alone
// (integer arithmetic; the window is 750 x 315 to 2000 x 840).
struct MainViewLayout
{
    // At the view's starting size of 1000 x 420: header = footer = 60, footerTop = 360, side =
    // 200, centreW = 600, colW = 150 and midY = (360 - 9 + 60) / 2 = 205.
    MainViewLayout (int width, int height) noexcept
        : w (width), h (height),
          header (juce::jlimit (54, 74, height / 7)),
          footer (juce::jlimit (54, 76, height / 7)),
          footerTop (height - footer),
          side (juce::jlimit (190, 290, width / 5)),
          centreW (width - 2 * side),
          colW (centreW / 4),
          midY ((footerTop - 9 + header) / 2)
    {
    }

    juce::Rectangle<int> fractureButton() const noexcept { return { 26, midY - 70, side - 52, 62 }; }
    juce::Rectangle<int> offerButton() const noexcept { return { 26, midY + 12, side - 52, 52 }; }
    juce::Rectangle<int> archiveButton() const noexcept { return { w - side + 26, midY - 31, side - 52, 62 }; }
    juce::Rectangle<int> archiveNotSaved() const noexcept { return { w - side + 26, midY + 39, side - 52, 18 }; }
    juce::Rectangle<int> statusLabel() const noexcept { return { side, footerTop - 39, centreW, 24 }; }
    juce::Rectangle<int> engineLabel (int i) const noexcept { return { side + i * colW, footerTop, colW, 14 }; }
    juce::Rectangle<int> engineLevelButton (int i) const noexcept { return { side + i * colW + 10, footerTop + 21, colW - 20, 19 }; }
    juce::Rectangle<int> engineLockButton (int i) const noexcept { return { side + (i + 1) * colW - 24, footerTop - 3, 20, 20 }; }
    juce::Rectangle<int> timingBox() const noexcept { return { 26, midY - 94, side - 52, 16 }; }
    // Back and forward through the fracture history, side by side under offer.
    juce::Rectangle<int> historyButton (bool forward) const noexcept
    {
        // The two history buttons split the side column's inner width (side - 52) less a 6-pixel
        // gap; with side 200, half is 71, so back sits at x 26 and forward at x 103.
        const int half = (side - 52 - 6) / 2;
        return { forward ? 26 + half + 6 : 26, midY + 72, half, 22 };
    }
    // A notice (an import's report) over the top of the centre.
    juce::Rectangle<int> notice() const noexcept { return { side, header + 36, centreW, 14 }; }

    juce::Rectangle<int> centre() const noexcept { return { side, header, centreW, h - header - 1 }; }
    juce::Rectangle<int> core() const noexcept { return { side + 42, header + 12, centreW - 84, footerTop - header - 33 }; }
    juce::Rectangle<int> wave() const noexcept { return { side + 44, midY - 36, centreW - 88, 72 }; }
    juce::Rectangle<int> signalPill() const noexcept { return { w - side - 96, header + 10, 74, 22 }; }
    juce::Rectangle<int> footerCell (int i) const noexcept { return { side + i * colW, footerTop - 9, colW, footer }; }

    int w, h, header, footer, footerTop, side, centreW, colW, midY;
};

// The archive panel drawn over the whole window.
struct ArchivePanelLayout
{
    // Rows are 46 tall on a 58 pitch, leaving 12-pixel gaps; maxRows sizes the panel's per-row
    // arrays.
    static constexpr int rowPitch = 58, rowHeight = 46, maxRows = 8;

    // At 1000 x 420: colW = 245, fH = 106 (100 is raised to the minimum), pillW = 45 and
    // visibleRows = (420 - 176 - 106) / 58 = 2. At 750 x 315, pillW would be 29 and is raised to
    // 34, and visibleRows clamps from 0 up to 1.
    ArchivePanelLayout (int width, int height) noexcept
        : w (width), h (height),
          colW ((width - 20) / 4),
          fH (juce::jlimit (106, 138, (height - 20) / 4)),
          pillW ((colW - 63) / 4 < 35 ? 34 : (colW - 63) / 4),
          visibleRows (juce::jlimit (1, maxRows, (height - 176 - fH) / rowPitch))
    {
    }

    juce::Rectangle<int> panel() const noexcept { return { 10, 10, w - 20, h - 20 }; }
    juce::Rectangle<int> filterColumn (int i) const noexcept { return { 10 + i * colW, 108, colW, fH }; }
    juce::Rectangle<int> pill (int i, int j) const noexcept
    {
        // Pill 7 leaves the four-per-row grid: it drops to a third line at y 190, in the first
        // column, and is two pills plus their gap wide.
        if (j == 7)
            return { i * colW + 34, 190, 2 * pillW + 5, 18 };
        // Pills 0 to 6 fill rows of four: pill 5, for example, sits in the second column of the
        // second line at y 166.
        return { i * colW + 34 + (pillW + 5) * (j % 4), 142 + 24 * (j / 4), pillW, 18 };
    }
    // The list starts 20 pixels below the filter columns (which end at 108 + fH), and each row k
    // and its name editor step down by rowPitch from that top.
    juce::Rectangle<int> listArea() const noexcept { return { 32, fH + 128, w - 64, h - fH - 176 }; }
    juce::Rectangle<int> row (int k) const noexcept { return { 32, fH + 128 + rowPitch * k, w - 64, rowHeight }; }
    juce::Rectangle<int> nameEditor (int k) const noexcept { return { 144, fH + 141 + rowPitch * k, 176, 20 }; }
    juce::Rectangle<int> closeButton() const noexcept { return { w - 88, 22, 54, 24 }; }
    juce::Rectangle<int> allTab() const noexcept { return { 38, 66, 92, 34 }; }
    juce::Rectangle<int> favouritesTab() const noexcept { return { 154, 66, 168, 34 }; }
    juce::Rectangle<int> exportButton() const noexcept { return { w - 196, 70, 84, 24 }; }
    juce::Rectangle<int> importButton() const noexcept { return { w - 104, 70, 70, 24 }; }
    // The notice fills the gap between the favourites tab (which ends at x 322) and the export
    // button, with 8 or 10 pixels to spare on each side.
    juce::Rectangle<int> notice() const noexcept { return { 330, 70, w - 536, 24 }; }

    int w, h, colW, fH, pillW, visibleRows;
};
} // namespace talvor
