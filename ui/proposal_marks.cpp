#include "ui/proposal_marks.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/convert.h"
#include "corners/corners.h"
#include "shape/finder_shape.h"
#include "ui/corner_view.h"
#include "ui/picture_session.h"

namespace siatkomir {

namespace {
// How far from a Shift+click the frame corner is looked for: a click lands
// within a few dozen pixels of the corner at 1:1, and a wider square would
// take in other lines of the frame's band.
constexpr int kSnapRadius = 200;
}  // namespace

ProposalMarks::ProposalMarks(PictureSession& session, const std::array<CornerView*, 4>& views, SheetFields& fields,
                             char decimalSeparator, QObject* parent)
    : QObject(parent), session_(session), views_(views), fields_(fields) {
    connect(&session_.Detection(), &CornerDetection::ProposalChanged, this,
            [this](int index) { ShowProposal(index + 1); });
    // The name's coordinates are decoded by the time the last search is in.
    session_.Detection().SetShapeSource(
        [this, decimalSeparator] { return SheetShapeOfFields(fields_, decimalSeparator); });
}

void ProposalMarks::ShowProposal(int corner) {
    const corners::Proposal& proposal = session_.Detection().ProposalFor(corner - 1);
    views_.at(corner - 1)
        ->Picture()
        ->SetProposal(proposal.found ? std::optional(QPointF(proposal.x, proposal.y)) : std::nullopt);
}

void ProposalMarks::ShowFixedCorner(int corner) {
    // A free corner follows the mouse in its fields; only a fixed one is marked,
    // so moving the mouse repaints nothing.
    std::optional<QPoint> at;
    if (fields_.Checked(CornerFlag(corner))) {
        bool xOk = false;
        bool yOk = false;
        const int x = QString::fromStdString(fields_.Text(CornerXField(corner))).trimmed().toInt(&xOk);
        const int y = QString::fromStdString(fields_.Text(CornerYField(corner))).trimmed().toInt(&yOk);
        if (xOk && yOk) at = QPoint(x, y);
    }
    views_.at(corner - 1)->Picture()->SetFixed(at);
}

QPoint ProposalMarks::FrameCornerNear(int x, int y) const {
    const picture::ConstRowBuffer rows = session_.Rows();
    if (rows.pixels == nullptr || x < 0 || y < 0 || x >= rows.width || y >= rows.height) return {x, y};
    // The search reads the rows of the square around the point only.
    if (!session_.Ready().Covers(std::max(0, y - kSnapRadius), std::min(rows.height, y + kSnapRadius + 1)))
        return {x, y};
    const corners::Proposal found = corners::FindCornerNear(rows, x, y, kSnapRadius);
    if (!found.found) return {x, y};
    return {static_cast<int>(std::lround(found.x)), static_cast<int>(std::lround(found.y))};
}

void ProposalMarks::FixFreeCornersAtProposals() {
    // As a click on each proposal would: the box first, then the fields.
    for (int corner = 1; corner <= 4; ++corner) {
        const corners::Proposal& proposal = session_.Detection().ProposalFor(corner - 1);
        if (fields_.Checked(CornerFlag(corner)) || !proposal.found) continue;
        fields_.SetChecked(CornerFlag(corner), true);
        fields_.SetText(CornerXField(corner), IntToStr(static_cast<int>(std::lround(proposal.x))));
        fields_.SetText(CornerYField(corner), IntToStr(static_cast<int>(std::lround(proposal.y))));
    }
}

}  // namespace siatkomir
