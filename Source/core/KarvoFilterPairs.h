#pragma once

// Which filter belongs to which character mode, as choice indices of `karvoMode` and
// `filterType`. MODERN owns the four generic filters; NORTH POLE belongs to no mode.
int karvoOwnFilter (int mode); // 0 ("12 dB") for MODERN and any index outside 1..9
int karvoOwnMode (int filter); // 0 (MODERN) for the generic filters, NORTH POLE and any index outside 4..13
