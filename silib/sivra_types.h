#pragma once
// Small vocabulary shared by the engine, the SI parser and the database layer.

// RF input connection number of a tuner (0 in this system).
using HF_CONN_ID = int;
// Delivery-system type of a tuner (0, DVB-T, in this system).
using DVB_TYPE_ID = int;

// Phase of the scan of one multiplex.
enum SCAN_STATE {
    SCAN_STATE_PMT = 1,  // PMTs of the services the database knows on the multiplex
    SCAN_STATE_PAT = 2,  // the whole multiplex, starting from its PAT
    SCAN_STATE_EIT = 3,  // the guide phase
};
