#include "varek/app/Application.h"

int main(int argc, char** argv) { return varek::app::runApplication(argc, argv); }
