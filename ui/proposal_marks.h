// The frame corners the detection proposes, over the views and the sheet
// fields: each view's proposal mark and its fixed corner's cross kept up as the
// detection and the fields change, the corner a Shift+click snaps to, and the
// free corners fixed at their proposals for Ctrl+Enter. The detection itself
// (ui/corner_detection.h) knows no view and no field.
#pragma once

#include <QObject>
#include <QPoint>

#include <array>

#include "core/sheet_fields.h"

namespace siatkomir {

class CornerView;
class PictureSession;

class ProposalMarks : public QObject {
    Q_OBJECT
public:
    // The four proposals are chosen by the shape of the sheet `fields` hold
    // when the last search is in.
    ProposalMarks(PictureSession& session, const std::array<CornerView*, 4>& views, SheetFields& fields,
                  char decimalSeparator, QObject* parent);

    // The fixed corner's cross in view `corner` (1..4), after its box or its
    // pixel fields changed.
    void ShowFixedCorner(int corner);
    // The frame corner the detector finds near (x, y), or (x, y) itself when it
    // finds none there or the rows around it are not decoded yet.
    QPoint FrameCornerNear(int x, int y) const;
    // Fixes every corner not fixed yet at its proposal, as a click on it would;
    // a corner without one stays free.
    void FixFreeCornersAtProposals();

private:
    void ShowProposal(int corner);

    PictureSession& session_;
    std::array<CornerView*, 4> views_;
    SheetFields& fields_;
};

}  // namespace siatkomir
