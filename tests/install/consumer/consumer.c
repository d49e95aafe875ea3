/* consumer.c - a host built outside the source tree against an installed Quillforge, by
 * the find_package consumer beside it and with pkg-config: it builds a one-record
 * database in the folder it is given, loads it back, reads both fields, and checks that
 * the installed header names the release that was installed.
 *   consumer FOLDER VERSION */
#include <quillforge.h>

#include <stdio.h>
#include <string.h>

static int failed(const char *what, int code) {
    fprintf(stderr, "consumer: %s answered %d\n", what, code);
    return 1;
}

int main(int argc, char **argv) {
    char base[4096], file[4096];
    char *city = NULL;
    int age = 0, rc;

    if (argc != 3) {
        fprintf(stderr, "usage: consumer FOLDER VERSION\n");
        return 2;
    }
    if (strcmp(QF_VERSION_STRING, argv[2]) != 0) {
        fprintf(stderr, "consumer: the header is version %s, not %s\n", QF_VERSION_STRING, argv[2]);
        return 1;
    }
    snprintf(base, sizeof base, "%s/consumer", argv[1]);
    snprintf(file, sizeof file, "%s/consumer.pdb", argv[1]);

    if ((rc = PDBopen(base, "ABCD", "DATA", "Consumer")) != 0) return failed("PDBopen", rc);
    if ((rc = PDBaddNumField("Age", 30)) != 0) return failed("PDBaddNumField", rc);
    if ((rc = PDBaddStrField("City", "Paris")) != 0) return failed("PDBaddStrField", rc);
    if ((rc = PDBaddRecord()) != 0) return failed("PDBaddRecord", rc);
    if ((rc = PDBbuild()) != 0) return failed("PDBbuild", rc);
    if ((rc = PDBclose()) != 0) return failed("PDBclose", rc);

    if ((rc = PDBload(file)) != 0) return failed("PDBload", rc);
    if ((rc = PDBgetRecordCount()) != 2) return failed("PDBgetRecordCount", rc);
    if ((rc = PDBgetRecord(1)) != 0) return failed("PDBgetRecord", rc);
    if ((rc = PDBgetNumField("age", &age)) != 0) return failed("PDBgetNumField", rc);
    if ((rc = PDBgetStrField("city", &city)) != 0) return failed("PDBgetStrField", rc);
    if (age != 30 || city == NULL || strcmp(city, "Paris") != 0) {
        fprintf(stderr, "consumer: read back age %d, city %s\n", age, city ? city : "(null)");
        return 1;
    }
    if ((rc = PDBclose()) != 0) return failed("PDBclose", rc);
    printf("consumer: Quillforge %s built and read %s\n", QF_VERSION_STRING, file);
    return 0;
}
