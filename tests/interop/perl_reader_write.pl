#!/usr/bin/perl
# perl_reader_write.pl DIR - writes .pdb files with the independent Palm::PDB module
# (Palm::Raw), records in Quillforge's field format, for the reader's interop test:
#
#   clients.pdb   fields age (numeric), City (text), note (text), pic (bitmap) and a name
#                 of 150 letters (numeric); records with missing, repeated and empty
#                 fields, numbers on digit-length boundaries, a 5,000-byte text, a bitmap
#                 group with its sub-fields, and one record with no content at all
#   blocks.pdb    the same records behind an application info block and a sort block,
#                 so the records start later than right after the record list
#   many.pdb      3,000 records: id = i, name = "name-i", qty = 7i mod 50000
#
# Every record is followed by its zero byte, as the format wants. Any warning is fatal.
use strict;
use warnings;
use Palm::PDB;
use Palm::Raw;

local $SIG{__WARN__} = sub { die "warning: $_[0]" };

my $dir = shift or die "usage: $0 DIR\n";

# A number as a digit string: base 225, each byte the digit + 1, with floor(n/2)+1
# digits for a value of n base-15 digits.
sub digits {
    my ($v) = @_;
    my $n = 1;
    for (my $x = int($v / 15); $x > 0; $x = int($x / 15)) { $n++ }
    my @d;
    for (1 .. int($n / 2) + 1) { unshift @d, $v % 225 + 1; $v = int($v / 225) }
    return pack "C*", @d;
}

sub entry {
    my ($id, $content) = @_;
    my $l = length $content;
    return pack("C C C", $id + 1, int($l / 225) + 1, $l % 225 + 1) . $content;
}

sub num { entry($_[0], digits($_[1])) }

sub system_record {
    my $out = '';
    while (my ($kind, $name) = splice @_, 0, 2) { $out .= pack("C C", $kind + 1, length($name) + 1) . $name }
    return $out;
}

sub write_pdb {
    my ($file, $name, $records, %blocks) = @_;
    my $pdb = Palm::Raw->new;
    $pdb->{name} = $name;
    $pdb->{type} = 'DATA';
    $pdb->{creator} = 'PERL';
    $pdb->{attributes} = { backup => 1 };
    $pdb->{version} = 1;
    $pdb->{modnum} = 3;
    $pdb->{uniqueIDseed} = 0;
    @{$pdb}{qw(ctime mtime baktime)} = (1700000000, 1700000000, 0);
    $pdb->{appinfo} = $blocks{appinfo};
    $pdb->{sort} = $blocks{sort};
    my $id = 0;
    $pdb->{records} = [ map { { id => $id++, attributes => { dirty => 1 }, category => 0, data => "$_\0" } } @$records ];
    $pdb->Write("$dir/$file");
}

my $long = 'L' x 150;
my @clients = (
    system_record(0 => 'age', 1 => 'City', 1 => 'note', 2 => 'pic', 0 => $long),
    # 1: every field once; the bitmap group: sub-fields 161 to 165, then its data.
    num(0, 30) . entry(1, 'Paris') . entry(2, '') . num(161, 16) . num(162, 2) . num(163, 2) . num(164, 0)
        . num(165, 255) . entry(3, "\x01\xFF\x00\x7E") . num(4, 2147483647),
    # 2: age alone, on a boundary.
    num(0, 3375),
    # 3: City twice (the first wins), note holding a zero byte, the long name's field.
    num(0, 15) . entry(1, 'Lyon') . entry(1, 'Nice') . entry(2, "cut\0here") . num(4, 170859375),
    # 4: a 5,000-byte text.
    num(0, 0) . entry(2, 'x' x 4999 . 'y'),
    # 5: no content at all.
    '',
    # 6: fields in another order.
    num(4, 224) . entry(1, 'Caen') . num(0, 50625),
);

write_pdb('clients.pdb', 'Clients', \@clients);
write_pdb('blocks.pdb', 'Blocks', \@clients, appinfo => 'A' x 300, sort => "\0\1\2\3");

my @many = (system_record(0 => 'id', 1 => 'name', 0 => 'qty'));
push @many, num(0, $_) . entry(1, "name-$_") . num(2, (7 * $_) % 50000) for 0 .. 2999;
write_pdb('many.pdb', 'Many', \@many);
