/* clients_demo.c - builds the two-field Clients database (age 30, city Paris) through
 * the library's exports and prints the file's bytes in hexadecimal. A host in a few
 * lines: open, add the fields of each record, append it, build, close. */
#include "quillforge.h"

#include <stdio.h>

int main(int argc, char **argv) {
    const char *name = argc > 1 ? argv[1] : "clients";
    char path[4096];
    FILE *f;
    int c, n = 0, rc;

    rc = PDBopen(name, "ABCD", "DATA", "Clients");
    if (rc == 0) rc = PDBaddNumField("Age", 30);
    if (rc == 0) rc = PDBaddStrField("City", "Paris");
    if (rc == 0) rc = PDBaddRecord();
    if (rc == 0) rc = PDBbuild();
    PDBclose();
    if (rc != 0) {
        fprintf(stderr, "clients_demo: the library answered %d\n", rc);
        return 1;
    }
    snprintf(path, sizeof path, "%s.pdb", name);
    f = fopen(path, "rb");
    if (!f) {
        perror(path);
        return 1;
    }
    printf("%s (%d records):\n", path, PDBgetRecordCount());
    while ((c = fgetc(f)) != EOF) printf("%02X%s", c, (++n % 16) ? " " : "\n");
    if (n % 16) printf("\n");
    printf("%d bytes\n", n);
    fclose(f);
    return 0;
}
