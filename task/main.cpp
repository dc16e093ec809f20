// The ksfm program: the file-manager task.
#include "task/task.h"

int main(int argc, char** argv) { fcmain(argc, argv); }
