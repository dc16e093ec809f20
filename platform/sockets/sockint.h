// What the files of the sockets layer share and nothing above them sees:
// recording the error code of the call just made.
#pragma once

// Records the code of errno when failed is non-zero, else 0.
void sock_record(int failed);
// Records a code of the layer directly (look-ups, argument checks).
void sock_record_code(int code);
