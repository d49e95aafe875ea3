# RecordCodec.pm - the record format's digit strings and field entries, in Perl, for the
# benchmark peers that build and read the library's records through Palm::PDB.
package RecordCodec;
use strict;
use warnings;
use Exporter 'import';
our @EXPORT_OK = qw(digits entry undigits);

# A number as the library's digit string: base 225, each byte the digit + 1, with
# floor(n/2)+1 digits for a value of n base-15 digits.
sub digits {
    my ($v) = @_;
    my $n = 1;
    for (my $x = int($v / 15); $x > 0; $x = int($x / 15)) { $n++ }
    my $len = int($n / 2) + 1;
    my @d;
    for (1 .. $len) { unshift @d, $v % 225 + 1; $v = int($v / 225) }
    return pack "C*", @d;
}

# A field entry: the ID's digit, two digits of length, the content.
sub entry {
    my ($id, $content) = @_;
    my $l = length $content;
    return pack("C C C", $id + 1, int($l / 225) + 1, $l % 225 + 1) . $content;
}

# The number a digit string spells.
sub undigits {
    my $v = 0;
    $v = $v * 225 + ($_ - 1) for unpack "C*", $_[0];
    return $v;
}

1;
